# The CMake package, under <libdir>/cmake/pam/ (lib/cmake/pam/ on Android):
#   pamConfig.cmake, pamConfigVersion.cmake   what find_package(pam) reads
#   pamTargets*.cmake                         pam::pam and pam::pam_misc
#   pamInstallDirs.cmake                      the library directory installed to
include(CMakePackageConfigHelpers)
# CMake's Android platform never searches lib64 for packages (only Linux
# turns that search on), so there the package sits in lib/cmake, where
# find_package looks on every platform; the targets it describes still
# point into lib64.
if(ANDROID)
  set(PAM_PACKAGE_INSTALL_DIR lib/cmake/pam)
else()
  set(PAM_PACKAGE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pam)
endif()

install(EXPORT pamTargets NAMESPACE pam:: DESTINATION ${PAM_PACKAGE_INSTALL_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pamConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/pamConfig.cmake
  INSTALL_DESTINATION ${PAM_PACKAGE_INSTALL_DIR})
# The soname stays libpam.so.0 while the major version does not change.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/pamConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/pamConfig.cmake
  ${PROJECT_BINARY_DIR}/package/pamConfigVersion.cmake
  DESTINATION ${PAM_PACKAGE_INSTALL_DIR})

set(PAM_INSTALLDIRS_STAGE_DIR ${PROJECT_BINARY_DIR}/package-install)
configure_file(${CMAKE_CURRENT_LIST_DIR}/write_installdirs.cmake.in
  ${PROJECT_BINARY_DIR}/write_installdirs.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/write_installdirs.cmake)
