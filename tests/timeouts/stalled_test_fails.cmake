# Runs the time-out probe under ctest, asking it to stall, and fails unless ctest stopped it at
# its time-out and named it: the test's line marked ***Timeout, the test listed as failed by a
# time-out, ctest's status non-zero.
#   cmake -DCTEST=... -DTEST_DIR=<the probe's build directory> -DPROBE=<test name> -P stalled_test_fails.cmake
cmake_policy(VERSION 3.20)
string(REPLACE "." "\\." probe_pattern "${PROBE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ROVER_TIMEOUT_PROBE=stall
          ${CTEST} --test-dir ${TEST_DIR} -R "^${probe_pattern}$" --output-on-failure
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
message("${out}${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "ctest passed the stalled run")
endif()
if(NOT out MATCHES "Test +#[0-9]+: ${probe_pattern} \\.+\\*\\*\\*Timeout ")
  message(FATAL_ERROR "the stalled run was not stopped by its time-out")
endif()
if(NOT out MATCHES "[0-9]+ - ${probe_pattern} \\(Timeout\\)")
  message(FATAL_ERROR "ctest does not list the stalled run as failed by its time-out")
endif()
