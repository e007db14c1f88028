# Run paths of the installed files. A machine may hold another copy of
# libpam.so.0 in the loader's default path (most Linux systems do): an
# installed program or libpam_misc that named only the soname would bind to
# that copy and quietly run another implementation. So each installed file
# that needs libpam carries a run path to the installed library directory,
# relative to itself ($ORIGIN), so that the installed tree may be moved as a
# whole. Computed from the install directories, so a build that installs
# its libraries into lib64 (Android) gets $ORIGIN/../lib64.
#
#   PAM_INSTALL_RPATH_BIN   for files installed in CMAKE_INSTALL_BINDIR
#   PAM_INSTALL_RPATH_LIB   for files installed in CMAKE_INSTALL_LIBDIR
#   PAM_INSTALL_RPATH_MODULE  for modules in PAM_MODULE_INSTALL_DIR
#
# An absolute install directory cannot be reached relatively from a prefix
# chosen at install time: the run path is then that absolute directory.
function(pam_relative_run_path out from_dir)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${from_dir}")
    set(${out} "${CMAKE_INSTALL_FULL_LIBDIR}" PARENT_SCOPE)
    return()
  endif()
  # Both relative to the same prefix: any common root gives the same answer.
  file(RELATIVE_PATH relative "/prefix/${from_dir}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  string(REGEX REPLACE "/+$" "" relative "${relative}")
  if(relative STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()

pam_relative_run_path(PAM_INSTALL_RPATH_BIN "${CMAKE_INSTALL_BINDIR}")
pam_relative_run_path(PAM_INSTALL_RPATH_LIB "${CMAKE_INSTALL_LIBDIR}")
pam_relative_run_path(PAM_INSTALL_RPATH_MODULE "${PAM_MODULE_INSTALL_DIR}")

# CMake's own Android platform drops run paths (it cannot know where a
# device installs a program), but Android's loader honours DT_RUNPATH,
# $ORIGIN included, from API level 24: give the linker the same run-path
# flags as on Linux, so that installed files there find their libpam too,
# and the test programs, run on an Android runtime, find the build's.
if(ANDROID AND CMAKE_SHARED_LIBRARY_RUNTIME_C_FLAG STREQUAL "")
  foreach(lang C CXX)
    foreach(kind SHARED_LIBRARY SHARED_MODULE EXECUTABLE)
      set(CMAKE_${kind}_RUNTIME_${lang}_FLAG "-Wl,-rpath,")
      set(CMAKE_${kind}_RUNTIME_${lang}_FLAG_SEP ":")
    endforeach()
  endforeach()
endif()

# pam_install_run_path(TARGET PATH): TARGET, once installed, finds libpam
# through PATH.
function(pam_install_run_path target path)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${path}")
endfunction()
