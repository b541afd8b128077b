# CMake toolchain for the PIC32MX695F512H (MIPS32 M4K core, little-endian, no FPU) with the
# distribution's clang and lld: freestanding o32 soft-float code, no PIC, and no library but our
# own. Small data (what $gp reaches) is each target's choice (platform/pic32mx/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

find_program(ROVER_CLANG clang REQUIRED)
find_program(ROVER_CLANGXX clang++ REQUIRED)
find_program(ROVER_LLD ld.lld REQUIRED)
find_program(ROVER_LLVM_AR llvm-ar REQUIRED)
find_program(ROVER_LLVM_RANLIB llvm-ranlib REQUIRED)
find_program(ROVER_LLVM_OBJCOPY llvm-objcopy REQUIRED)
find_program(ROVER_LLVM_READELF llvm-readelf REQUIRED)

set(CMAKE_C_COMPILER ${ROVER_CLANG})
set(CMAKE_CXX_COMPILER ${ROVER_CLANGXX})
set(CMAKE_ASM_COMPILER ${ROVER_CLANG})
set(CMAKE_C_COMPILER_TARGET mipsel-unknown-elf)
set(CMAKE_CXX_COMPILER_TARGET mipsel-unknown-elf)
set(CMAKE_ASM_COMPILER_TARGET mipsel-unknown-elf)
set(CMAKE_AR ${ROVER_LLVM_AR})
set(CMAKE_RANLIB ${ROVER_LLVM_RANLIB})
set(CMAKE_LINKER ${ROVER_LLD})
set(CMAKE_OBJCOPY ${ROVER_LLVM_OBJCOPY})

# The compiler checks only compile: there is no start-up code or library to link them with.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# M4K: MIPS32 release 2 without floating-point unit. -nostdlibinc keeps clang's own
# freestanding headers (stdint.h, stdarg.h) and drops the host's /usr/include.
set(ROVER_TARGET_FLAGS
  "-march=mips32r2 -mabi=32 -EL -msoft-float -fno-pic -mno-abicalls -ffreestanding -nostdlibinc")
set(CMAKE_C_FLAGS_INIT "${ROVER_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ROVER_TARGET_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${ROVER_TARGET_FLAGS}")

# Images are linked by lld itself (the clang driver would hand a bare-metal MIPS link to the
# host's gcc). Link flags of a target must therefore be lld options.
set(CMAKE_C_LINK_EXECUTABLE "<CMAKE_LINKER> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
