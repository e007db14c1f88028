# Read after CMake's Android platform, for a build that runs its tests on an
# Android runtime (PAM_ANDROID_RUNTIME): the platform writes no run path at
# all, while the test programs find this build's libraries through their
# build-tree run paths (DT_RUNPATH, which Android's linker honours). A build
# without a runtime keeps the platform's rule, as the NDK's build has it.
foreach(pam_lang C CXX)
  set(CMAKE_SHARED_LIBRARY_RUNTIME_${pam_lang}_FLAG "-Wl,-rpath,")
  set(CMAKE_SHARED_LIBRARY_RUNTIME_${pam_lang}_FLAG_SEP ":")
endforeach()
