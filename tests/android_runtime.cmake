# GoogleTest for a build that runs on Android (PAM_ANDROID_RUNTIME set by
# cmake/android-aarch64.cmake): no GoogleTest is built for that target, so
# it is compiled here from Debian's sources (googletest: /usr/src/googletest).
# The test programs need a C++ run-time library, which the product never
# links: they take the runtime's own libc++.so, and its libc.so, which that
# libc++.so needs at level 26 (the stubs offer only the build's level).
set(PAM_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH "GoogleTest sources (Debian: googletest)")
if(NOT EXISTS ${PAM_GTEST_SOURCE_DIR}/src/gtest-all.cc)
  message(FATAL_ERROR "no GoogleTest sources in ${PAM_GTEST_SOURCE_DIR} (install googletest)")
endif()
set(pam_android_runtime_libs ${PAM_ANDROID_RUNTIME}/system/lib64)
if(NOT EXISTS ${pam_android_runtime_libs}/libc++.so)
  message(FATAL_ERROR "PAM_ANDROID_RUNTIME=${PAM_ANDROID_RUNTIME} has no system/lib64/libc++.so")
endif()

# The level of the runtime (Android 9): test programs are compiled against
# the headers of that level, as they link its C library.
set(PAM_ANDROID_RUNTIME_API 28 CACHE STRING "API level of the Android runtime the tests run on")

# The runtime's libraries come before the stubs the compiler driver adds.
add_library(pam_android_test_runtime INTERFACE)
target_compile_options(pam_android_test_runtime INTERFACE
  --target=aarch64-linux-android${PAM_ANDROID_RUNTIME_API})
target_link_options(pam_android_test_runtime INTERFACE "-L${pam_android_runtime_libs}")
target_link_libraries(pam_android_test_runtime INTERFACE ${pam_android_runtime_libs}/libc++.so)

foreach(part gtest gtest_main)
  if(part STREQUAL "gtest")
    add_library(pam_android_${part} STATIC ${PAM_GTEST_SOURCE_DIR}/src/gtest-all.cc)
  else()
    add_library(pam_android_${part} STATIC ${PAM_GTEST_SOURCE_DIR}/src/gtest_main.cc)
  endif()
  # Someone else's code: none of this project's warnings.
  set_target_properties(pam_android_${part} PROPERTIES COMPILE_OPTIONS
    "-w;--target=aarch64-linux-android${PAM_ANDROID_RUNTIME_API}")
  target_include_directories(pam_android_${part} SYSTEM PUBLIC ${PAM_GTEST_SOURCE_DIR}/include)
  target_include_directories(pam_android_${part} PRIVATE ${PAM_GTEST_SOURCE_DIR})
  add_library(GTest::${part} ALIAS pam_android_${part})
endforeach()
target_link_libraries(pam_android_gtest PUBLIC pam_android_test_runtime)
# For test programs in C++ that do not use GoogleTest.
set(PAM_TEST_CXX_RUNTIME pam_android_test_runtime)
target_link_libraries(pam_android_gtest_main PUBLIC pam_android_gtest)
