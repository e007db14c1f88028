# Every file `cmake --install` puts under the prefix, in one place; read
# after every target is defined:
#   <libdir>/libpam.so*, libpam_misc.so*          the libraries
#   <includedir>/security/                         their headers
#   <bindir>/                                      the programs
#   <moduledir>/                                   the example modules
#   <libdir>/pam-modutil/modutil-<family>.o        the stand-alone module utilities
#   <libdir>/pkgconfig/pam.pc, pam_misc.pc         Cflags/Libs for programs and modules
#   <libdir>/cmake/pam/                            the CMake package (cmake/PamPackage.cmake)
#   <mandir>/man<N>/                               the manual pages
# Where each installed file finds libpam is set where its target is
# defined (pam_install_run_path, cmake/PamRunPath.cmake).

install(TARGETS pam pam_misc EXPORT pamTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/libpam/include/security DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/libpam_misc/include/security/pam_misc.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/security)

# segcrypt is left out where there is no crypt library (programs/segcrypt);
# the install test checks that every program target that exists lands here.
foreach(program selfauth segcrypt pamcheck)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(TARGETS ${PAM_EXAMPLE_MODULES} LIBRARY DESTINATION ${PAM_MODULE_INSTALL_DIR})
install(FILES ${PAM_MODUTIL_OBJECT_FILES} DESTINATION ${PAM_MODUTIL_INSTALL_DIR})

# Where the library looks for modules named by a relative path, as pam.pc
# and the CMake package give it.
set(PAM_MODULE_DIR ${PAM_SYSTEM_ROOT}/lib/security)

# pam_install_pkgconfig(NAME TEMPLATE): <libdir>/pkgconfig/NAME.pc from
# TEMPLATE, filled in at install time for the prefix actually installed to
# (cmake --install --prefix may differ from the configured one).
function(pam_install_pkgconfig name template)
  set(PAM_PC_FILE_NAME ${name}.pc)
  set(PAM_PC_TEMPLATE ${template})
  set(PAM_PC_STAGE_DIR ${PROJECT_BINARY_DIR}/pkgconfig-install)
  set(writer ${PROJECT_BINARY_DIR}/write_pkgconfig_${name}.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/write_pkgconfig.cmake.in ${writer} @ONLY)
  install(SCRIPT ${writer})
endfunction()
pam_install_pkgconfig(pam ${PROJECT_SOURCE_DIR}/cmake/pam.pc.in)
pam_install_pkgconfig(pam_misc ${PROJECT_SOURCE_DIR}/libpam_misc/pam_misc.pc.in)

include(${CMAKE_CURRENT_LIST_DIR}/PamPackage.cmake)

# The section is the page's suffix.
foreach(page ${PAM_MAN_PAGES})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${PROJECT_SOURCE_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
