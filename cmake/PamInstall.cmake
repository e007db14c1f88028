# What `cmake --install` puts under the prefix beyond the library and its
# headers (libpam/CMakeLists.txt installs those):
#   <libdir>/pam-modutil/<name>.o               the stand-alone module utilities
#   <libdir>/pkgconfig/pam.pc                   Cflags/Libs for programs and modules
#   <libdir>/cmake/pam/                         the CMake package (cmake/PamPackage.cmake)
#   <mandir>/man<N>/                            the manual pages (man/CMakeLists.txt)


# The programs install themselves (programs/*/CMakeLists.txt); the install
# test checks that every program target that exists lands in bin/.

# The module-utility objects are built and installed into
# ${PAM_MODUTIL_INSTALL_DIR} by libpam/CMakeLists.txt.

# pkg-config file, written at install time for the prefix installed to.
set(PAM_PC_LIBDIR_RAW ${CMAKE_INSTALL_LIBDIR})
set(PAM_PC_INCLUDEDIR_RAW ${CMAKE_INSTALL_INCLUDEDIR})
set(PAM_PC_MODUTILDIR_RAW ${PAM_MODUTIL_INSTALL_DIR})
set(PAM_MODULE_DIR ${PAM_SYSTEM_ROOT}/lib/security)
set(PAM_PC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/pam.pc.in)
set(PAM_PC_STAGE_DIR ${PROJECT_BINARY_DIR}/pkgconfig-install)
set(PAM_PC_DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
configure_file(${CMAKE_CURRENT_LIST_DIR}/write_pkgconfig.cmake.in
  ${PROJECT_BINARY_DIR}/write_pkgconfig.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/write_pkgconfig.cmake)
