# Cross build for 64-bit ARM Linux with Debian's cross compiler; the test
# binaries run under qemu-user, so `ctest` runs the cross-built suite.
#
# Needs (Debian 12): g++-aarch64-linux-gnu qemu-user, and after
# `dpkg --add-architecture arm64 && apt-get update`:
# libaudit-dev:arm64 libcrypt-dev:arm64 libgtest-dev:arm64.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(PAM_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${PAM_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PAM_CROSS_TRIPLE}-g++)

# Debian multiarch: the arm64 development packages live in
# /usr/lib/aarch64-linux-gnu (and share /usr/include); the cross C library
# lives in /usr/aarch64-linux-gnu. Search only those for libraries and
# packages, never the host's, while programs (nm, readelf, pkg-config)
# still come from the host.
set(CMAKE_LIBRARY_ARCHITECTURE ${PAM_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${PAM_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Run target binaries (tests, try_run) under user-mode emulation; -L gives
# the dynamic loader the cross C library.
set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-aarch64;-L;/usr/${PAM_CROSS_TRIPLE}")
