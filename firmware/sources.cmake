# The firmware's sources, shared by the host modules and the cross-built images.
set(ROVER_FIRMWARE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/altimeter_header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ble_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_addresses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drivefunctions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frr_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gam_header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/i2c_function.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupt_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupt_config_uart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupt_config_uart_gps_ver2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupt_config_uart_lora.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lidarheader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lora_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainProgram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_devices_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uart_config.cpp
)
# The firmware builds: every variant in every link, named VARIANT-LINK. The one list of them:
# the tools, the bench and the tests take their names from the header sim/world makes of it
# (firmware_builds.h).
set(ROVER_VARIANTS rover_firmware rover_firmware_two)
set(ROVER_LINKS production debug)
set(ROVER_BUILDS)
foreach(variant IN LISTS ROVER_VARIANTS)
  foreach(link IN LISTS ROVER_LINKS)
    list(APPEND ROVER_BUILDS ${variant}-${link})
  endforeach()
endforeach()
# Build definitions of a build: its variant and link.
function(rover_build_definitions build out)
  set(defs)
  if(build MATCHES "^rover_firmware_two-")
    list(APPEND defs ROVER_FIRMWARE_TWO)
  endif()
  if(build MATCHES "-debug$")
    list(APPEND defs ROVER_DEBUG_LINK)
  endif()
  set(${out} ${defs} PARENT_SCOPE)
endfunction()
