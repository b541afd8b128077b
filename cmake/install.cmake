# What cmake --install puts under the prefix (layout: cmake/install_layout.cmake) and the Debian
# package CPack builds from it (cpack -G DEB in the build folder).
include(${PROJECT_SOURCE_DIR}/firmware/sources.cmake)  # ROVER_BUILDS
install(TARGETS rover-sim rover-soak rover-ground RUNTIME DESTINATION ${ROVER_INSTALL_BIN})
install(TARGETS ${ROVER_BUILDS} LIBRARY DESTINATION ${ROVER_INSTALL_FIRMWARE})
if(ROVER_CROSS)
  foreach(build IN LISTS ROVER_BUILDS)
    install(FILES ${ROVER_IMAGES_DIR}/${build}.elf ${ROVER_IMAGES_DIR}/${build}.hex DESTINATION ${ROVER_INSTALL_IMAGES})
  endforeach()
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${ROVER_INSTALL_EXAMPLES} FILES_MATCHING PATTERN "*.txt")

# Man pages from the tools' own --help and --version (help2man), so they list the options the
# programs take.
find_program(ROVER_HELP2MAN help2man)
if(ROVER_HELP2MAN)
  set(rover_tool_summaries
    "rover-sim=run the rover firmware on the virtual rover in simulated time"
    "rover-soak=hours of random operator traffic against one simulated rover, checked"
    "rover-ground=ground station for the rover's LoRa link")
  set(man_pages)
  foreach(entry IN LISTS rover_tool_summaries)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 tool)
    list(GET parts 1 summary)
    set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${ROVER_HELP2MAN} --no-info --no-discard-stderr --section=1 "--name=${summary}"
              --output=${page} $<TARGET_FILE:${tool}>
      DEPENDS ${tool}
      COMMENT "Writing the man page of ${tool}"
      VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${ROVER_INSTALL_MAN})
else()
  message(STATUS "help2man not found: no man pages (Debian package help2man)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rover-bench)
set(CPACK_PACKAGE_VENDOR "rover project")
set(CPACK_PACKAGE_CONTACT "rover project <rover@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Rover firmware on a virtual PIC32MX rover: rover-sim, rover-soak, rover-ground")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The libraries the programs need (libstdc++6, ...), as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
