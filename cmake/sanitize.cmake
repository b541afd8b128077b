# Sanitizer and fuzzing configurations of the host build (clang).
#
# ROVER_SANITIZE: every host target compiled and linked with -fsanitize=address,undefined; any
# report stops the process (no recovery), so a test that meets one fails.
# ROVER_FUZZ: the same, plus the fuzz targets in tests/fuzz, which give libFuzzer's coverage
# instrumentation to the code the inputs explore (tests/fuzz/CMakeLists.txt).
#
# The firmware modules are shared objects loaded by the bench. In these builds the sanitizer
# runtimes live in the executable (clang links them statically into executables and exports
# their entry points), so a module's references to them resolve only when it is loaded:
# the modules link without --no-undefined here. The ordinary build keeps that check, which
# is where a module's own missing definition shows. The static runtime also leaves each
# module's calls bound to its own printf (-Bsymbolic, with rover_libc linked in), where
# -shared-libsan would put the runtime's printf on the link line before it.
#
# ROVER_LIB_FUZZING_ENGINE (with ROVER_FUZZ): the build as continuous-fuzzing services make it
# (tests/fuzz/build.sh): the sanitizers and the coverage instrumentation come from the
# service's CFLAGS and CXXFLAGS, and the fuzz targets link with this engine (its
# $LIB_FUZZING_ENGINE: -fsanitize=fuzzer, or a library of another engine) instead of libFuzzer.
option(ROVER_SANITIZE "Host build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ROVER_FUZZ "Host build for fuzzing: sanitizers, libFuzzer coverage, the fuzz targets" OFF)
set(ROVER_LIB_FUZZING_ENGINE "" CACHE STRING "Fuzzing engine the fuzz targets link with; flags from CFLAGS/CXXFLAGS")

set(ROVER_MODULE_NO_UNDEFINED -Wl,--no-undefined)
if(ROVER_FUZZ AND ROVER_LIB_FUZZING_ENGINE)
  set(ROVER_MODULE_NO_UNDEFINED)
elseif(ROVER_SANITIZE OR ROVER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ROVER_SANITIZE and ROVER_FUZZ need clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  set(rover_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${rover_sanitizers} -fno-omit-frame-pointer)
  add_link_options(${rover_sanitizers})
  set(ROVER_MODULE_NO_UNDEFINED)
endif()
