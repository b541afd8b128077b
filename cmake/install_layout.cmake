# The installed tree, under CMAKE_INSTALL_PREFIX (or the Debian package's /usr):
#   bin/rover-sim, bin/rover-soak, bin/rover-ground
#   lib/rover/firmware/<build>.so     the host firmware modules rover-sim loads
#   share/rover/images/<build>.elf, .hex   the four cross-built images
#   share/rover/examples/*.txt        the ready scenarios
#   share/man/man1/*.1                man pages made from the tools' --help
# An installed program finds the firmware relative to its own folder, so the tree can be moved.
# The programs' and the firmware's places can be chosen (a fuzzing service's build puts the
# modules beside its fuzz targets: tests/fuzz/build.sh).
set(ROVER_INSTALL_BIN bin CACHE STRING "Where the programs are installed, under the prefix")
set(ROVER_INSTALL_FIRMWARE lib/rover/firmware CACHE STRING "Where the host firmware modules are installed")
set(ROVER_INSTALL_IMAGES share/rover/images CACHE STRING "Where the images are installed")
set(ROVER_INSTALL_EXAMPLES share/rover/examples)
set(ROVER_INSTALL_MAN share/man/man1)
file(RELATIVE_PATH ROVER_INSTALL_FIRMWARE_FROM_BIN /x/${ROVER_INSTALL_BIN} /x/${ROVER_INSTALL_FIRMWARE})
file(RELATIVE_PATH ROVER_INSTALL_IMAGES_FROM_BIN /x/${ROVER_INSTALL_BIN} /x/${ROVER_INSTALL_IMAGES})
