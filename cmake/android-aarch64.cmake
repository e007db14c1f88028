# Build for 64-bit ARM Android without the NDK: Debian's clang 14 and lld,
# the Android C library's headers from a sysroot directory, libc++ headers
# from Debian's libc++-14-dev (headers only: nothing links a C++ run-time
# library), and stub libc.so, libdl.so and libm.so generated from the C
# library's symbol maps by scripts/android-stubs. What links here links on a
# device at that API level; the stubs serve the link only, so the result is
# a check, not a build to ship (docs/android.md).
#
#   cmake -S . -B build-android -DCMAKE_TOOLCHAIN_FILE=cmake/android-aarch64.cmake \
#         [-DPAM_ANDROID_API=24] [-DPAM_ANDROID_SYSROOT=../shared/android-sysroot]
#
# The sysroot directory holds libc/include, libc/kernel/uapi,
# libc/kernel/android/uapi and the maps libc/libc.map.txt,
# libdl/libdl.map.txt and libm/libm.map.txt.
#
# The build goes through CMake's own Android platform, as the NDK's
# toolchain file does, so that file names, sonames and the platform's flags
# are the ones an NDK build gives: the pieces above are laid out in the
# build tree as a standalone toolchain (bin/, sysroot/) and handed to the
# platform through CMAKE_ANDROID_STANDALONE_TOOLCHAIN.

get_filename_component(pam_android_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(PAM_ANDROID_API 24 CACHE STRING "Lowest Android API level the build must run on")
set(PAM_ANDROID_SYSROOT "${pam_android_source_dir}/../shared/android-sysroot"
  CACHE PATH "Directory with the Android C library's headers and symbol maps")
set(PAM_ANDROID_LIBCXX_INCLUDE /usr/lib/llvm-14/include/c++/v1
  CACHE PATH "libc++ headers (Debian: libc++-14-dev)")
get_filename_component(PAM_ANDROID_SYSROOT "${PAM_ANDROID_SYSROOT}" ABSOLUTE
  BASE_DIR "${pam_android_source_dir}")
# The checks CMake compiles in scratch projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  PAM_ANDROID_API PAM_ANDROID_SYSROOT PAM_ANDROID_LIBCXX_INCLUDE PAM_ANDROID_STUB_ROOT
  PAM_ANDROID_TOOLCHAIN_ROOT)

set(pam_android_target aarch64-linux-android${PAM_ANDROID_API})
find_program(PAM_ANDROID_CLANG NAMES clang-14 clang REQUIRED)
find_program(PAM_ANDROID_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${PAM_ANDROID_CLANG})
set(CMAKE_CXX_COMPILER ${PAM_ANDROID_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${pam_android_target})
set(CMAKE_CXX_COMPILER_TARGET ${pam_android_target})
set(CMAKE_ASM_COMPILER_TARGET ${pam_android_target})
# `ld -r` of the module-utility objects and the archives: LLVM's tools,
# which know the target whatever the host is.
find_program(CMAKE_LINKER NAMES ld.lld-14 ld.lld REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)
find_program(CMAKE_NM NAMES llvm-nm-14 llvm-nm REQUIRED)

foreach(pam_android_dir libc/include libc/kernel/uapi libc/libc.map.txt)
  if(NOT EXISTS "${PAM_ANDROID_SYSROOT}/${pam_android_dir}")
    message(FATAL_ERROR "PAM_ANDROID_SYSROOT=${PAM_ANDROID_SYSROOT} has no ${pam_android_dir}")
  endif()
endforeach()
if(NOT EXISTS "${PAM_ANDROID_LIBCXX_INCLUDE}/__config")
  message(FATAL_ERROR "no libc++ headers in ${PAM_ANDROID_LIBCXX_INCLUDE} (install libc++-14-dev)")
endif()

# The stubs are made once per build tree and API level; the scratch
# projects of the checks reuse the ones of their build tree.
if(NOT PAM_ANDROID_STUB_ROOT)
  set(PAM_ANDROID_STUB_ROOT "${CMAKE_BINARY_DIR}/android-stubs/api${PAM_ANDROID_API}")
  find_program(PAM_PYTHON3 NAMES python3 REQUIRED)
  execute_process(
    COMMAND ${PAM_PYTHON3} ${pam_android_source_dir}/scripts/android-stubs
      --sysroot ${PAM_ANDROID_SYSROOT} --api ${PAM_ANDROID_API}
      --out ${PAM_ANDROID_STUB_ROOT} --cc ${PAM_ANDROID_CLANG}
    RESULT_VARIABLE pam_android_stub_result)
  if(NOT pam_android_stub_result EQUAL 0)
    message(FATAL_ERROR "the stub C library for API ${PAM_ANDROID_API} could not be made")
  endif()
endif()

# Headers: libc++ (C++ only) first, then the compiler's own, then the C
# library's and the kernel's, in the order the NDK's sysroot has them.
# The C library's own come from the sysroot's usr/include (below), where the
# compiler looks by itself.
set(pam_android_c_includes
  "-idirafter ${PAM_ANDROID_SYSROOT}/libc/kernel/uapi/asm-arm64"
  "-idirafter ${PAM_ANDROID_SYSROOT}/libc/kernel/uapi"
  "-idirafter ${PAM_ANDROID_SYSROOT}/libc/kernel/android/uapi")
list(JOIN pam_android_c_includes " " pam_android_c_includes)
set(CMAKE_C_FLAGS_INIT "${pam_android_c_includes}")
# libc++'s locale support includes <android/ndk-version.h>, which only the
# NDK has: a stand-in from cmake/android/include answers it.
set(CMAKE_CXX_FLAGS_INIT "-isystem ${PAM_ANDROID_LIBCXX_INCLUDE} ${pam_android_c_includes} -idirafter ${pam_android_source_dir}/cmake/android/include")
# The standalone toolchain: bin/clang and bin/clang++ run Debian's clang 14
# for the target, as the NDK's standalone ones do (the platform reads the
# API level from their text), bin/aarch64-linux-android-gcc only answers the version query by which the
# platform recognises the layout (nothing compiles with it), and sysroot/ is
# the stubs, with the C library's headers as its usr/include. Made once per
# build tree and API level, like the stubs.
if(NOT PAM_ANDROID_TOOLCHAIN_ROOT)
  set(PAM_ANDROID_TOOLCHAIN_ROOT "${CMAKE_BINARY_DIR}/android-toolchain/api${PAM_ANDROID_API}")
  set(pam_android_bin "${PAM_ANDROID_TOOLCHAIN_ROOT}/bin")
  file(MAKE_DIRECTORY "${pam_android_bin}" "${PAM_ANDROID_STUB_ROOT}/usr")
  # Removed first, never written through: an older layout had links here
  # to the compilers themselves.
  file(REMOVE "${pam_android_bin}/clang" "${pam_android_bin}/clang++" "${pam_android_bin}/aarch64-linux-android-gcc")
  foreach(pam_android_driver clang clang++)
    if(pam_android_driver STREQUAL clang)
      set(pam_android_real "${PAM_ANDROID_CLANG}")
    else()
      set(pam_android_real "${PAM_ANDROID_CLANGXX}")
    endif()
    file(WRITE "${pam_android_bin}/${pam_android_driver}"
      "#!/bin/sh\n# For API level ${PAM_ANDROID_API}: __ANDROID_API__=${PAM_ANDROID_API}\n"
      "exec \"${pam_android_real}\" --target=${pam_android_target} \"$@\"\n")
  endforeach()
  file(WRITE "${pam_android_bin}/aarch64-linux-android-gcc"
    "#!/bin/sh\n# Not a compiler: answers the version query, refuses the rest.\n"
    "[ \"$*\" = -dumpversion ] && { echo 4.9.x; exit 0; }\n"
    "echo \"$0: no gcc here; clang compiles\" >&2\nexit 1\n")
  file(CHMOD "${pam_android_bin}/aarch64-linux-android-gcc" "${pam_android_bin}/clang" "${pam_android_bin}/clang++"
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(CREATE_LINK "${PAM_ANDROID_SYSROOT}/libc/include" "${PAM_ANDROID_STUB_ROOT}/usr/include" SYMBOLIC)
  file(CREATE_LINK "${PAM_ANDROID_STUB_ROOT}" "${PAM_ANDROID_TOOLCHAIN_ROOT}/sysroot" SYMBOLIC)
endif()
set(CMAKE_SYSTEM_NAME Android)
set(CMAKE_SYSTEM_VERSION ${PAM_ANDROID_API})
set(CMAKE_ANDROID_ARCH_ABI arm64-v8a)
set(CMAKE_ANDROID_STANDALONE_TOOLCHAIN "${PAM_ANDROID_TOOLCHAIN_ROOT}")

# Linking: lld, no C++ run-time library, and no symbol left for the device
# to find. (The 16 KB page alignment is the project's own, on every route to
# Android: CMakeLists.txt.)
set(pam_android_link_flags "-fuse-ld=lld -nostdlib++ -Wl,--no-undefined")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${pam_android_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${pam_android_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${pam_android_link_flags}")

# To run what was built: PAM_ANDROID_RUNTIME names a directory laid out as
# a device's root with at least system/bin/linker64 and system/lib64 (the
# Android runtime in ../shared/android-runtime/arm64). Programs then run
# under qemu-user on that dynamic linker and C library, so ctest runs the
# suite on Android's own C library, and the test programs link that
# runtime's libc.so and libc++.so (tests/android_runtime.cmake); the
# product still links only the stubs.
set(PAM_ANDROID_RUNTIME "" CACHE PATH "Android root (system/bin/linker64, system/lib64) to run the build on")
if(PAM_ANDROID_RUNTIME)
  get_filename_component(PAM_ANDROID_RUNTIME "${PAM_ANDROID_RUNTIME}" ABSOLUTE
    BASE_DIR "${pam_android_source_dir}")
  set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-aarch64;-L;${PAM_ANDROID_RUNTIME}")
endif()

# Look for libraries and headers only in the stubs, never on the host:
# libaudit and libcrypt are not there, and the build says so.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
