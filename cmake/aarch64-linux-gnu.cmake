# Cross build for 64-bit Arm Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu) and the arm64 libraries installed through multiarch
# (libfoo-dev:arm64 in /usr/lib/aarch64-linux-gnu). The protobuf compiler is the
# build machine's own. Programs built here run under qemu user emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch keeps the arm64 libraries beside the build machine's under /usr:
# CMAKE_LIBRARY_ARCHITECTURE picks their directory, and the build machine's
# library directories are ignored so nothing of the wrong architecture is
# linked. Programs (protoc, pkg-config) are the build machine's.
# build-arm64-deps/ holds the arm64 development files that cannot be installed
# beside the build machine's (scripts/setup-arm64.sh unpacks them there).
set(ENVOBENCH_ARM64_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-arm64-deps" CACHE PATH
  "Unpacked arm64 development packages")
get_filename_component(ENVOBENCH_ARM64_DEPS "${ENVOBENCH_ARM64_DEPS}" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${ENVOBENCH_ARM64_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH
  /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config reads the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR}
  "${ENVOBENCH_ARM64_DEPS}/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(Protobuf_PROTOC_EXECUTABLE /usr/bin/protoc CACHE FILEPATH "protoc of the build machine")

# Test discovery and ctest run the arm64 test programs through qemu. The arm64
# dynamic loader and libraries are installed through multiarch, so qemu finds
# them at their usual paths.
find_program(ENVOBENCH_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(ENVOBENCH_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ENVOBENCH_QEMU_AARCH64})
endif()
