# What `cmake --install` puts under the prefix beyond the library and its
# headers (libpam/CMakeLists.txt installs those):
#   <libdir>/pam-modutil/<name>.o               the stand-alone module utilities
#   <libdir>/pkgconfig/pam.pc                   Cflags/Libs for programs and modules

set(PAM_MODUTIL_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pam-modutil)

# The programs install themselves (programs/*/CMakeLists.txt); the install
# test checks that every program target that exists lands in bin/.

# Module-utility objects. Hook for the targets that build them: an OBJECT
# library is picked up when either
#   - its name starts with "modutil-" or "modutil_" (e.g. modutil-getpwnam), or
#   - it is listed with
#       set_property(GLOBAL APPEND PROPERTY PAM_MODUTIL_OBJECTS <target>)
# Each becomes one relocatable object <target>.o (its objects joined with
# `ld -r`), installed into ${PAM_MODUTIL_INSTALL_DIR}. A target that already
# produces a finished object file can instead set the target property
# PAM_OBJECT_FILE to its path (and be listed in PAM_MODUTIL_OBJECTS).
function(pam_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    pam_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(pam_install_modutil_objects)
  get_property(listed GLOBAL PROPERTY PAM_MODUTIL_OBJECTS)
  pam_collect_targets(${CMAKE_SOURCE_DIR} all_targets)
  set(found ${listed})
  foreach(t ${all_targets})
    if(t MATCHES "^modutil[-_]")
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY")
        list(APPEND found ${t})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(staged_dir ${CMAKE_BINARY_DIR}/pam-modutil)
  foreach(t ${found})
    get_target_property(object_file ${t} PAM_OBJECT_FILE)
    if(NOT object_file)
      set(object_file ${staged_dir}/${t}.o)
      add_custom_command(OUTPUT ${object_file}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${staged_dir}
        COMMAND ${CMAKE_LINKER} -r -o ${object_file} "$<TARGET_OBJECTS:${t}>"
        DEPENDS "$<TARGET_OBJECTS:${t}>"
        COMMAND_EXPAND_LISTS VERBATIM
        COMMENT "Joining ${t} into one relocatable object")
      add_custom_target(${t}_relocatable ALL DEPENDS ${object_file})
      add_dependencies(${t}_relocatable ${t})
    endif()
    install(FILES ${object_file} DESTINATION ${PAM_MODUTIL_INSTALL_DIR})
  endforeach()
  set(PAM_INSTALLED_MODUTIL_OBJECTS ${found} PARENT_SCOPE)
endfunction()
pam_install_modutil_objects()
if(PAM_INSTALLED_MODUTIL_OBJECTS)
  message(STATUS "Module-utility objects to install: ${PAM_INSTALLED_MODUTIL_OBJECTS}")
else()
  message(STATUS "No module-utility object targets defined yet: none installed")
endif()

# pkg-config file, written at install time for the prefix installed to.
set(PAM_PC_LIBDIR_RAW ${CMAKE_INSTALL_LIBDIR})
set(PAM_PC_INCLUDEDIR_RAW ${CMAKE_INSTALL_INCLUDEDIR})
set(PAM_PC_MODUTILDIR_RAW ${PAM_MODUTIL_INSTALL_DIR})
set(PAM_MODULE_DIR ${PAM_SYSTEM_ROOT}/lib/security)
set(PAM_PC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/pam.pc.in)
set(PAM_PC_STAGED ${CMAKE_BINARY_DIR}/pkgconfig-install/pam.pc)
set(PAM_PC_DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
configure_file(${CMAKE_CURRENT_LIST_DIR}/write_pkgconfig.cmake.in
  ${CMAKE_BINARY_DIR}/write_pkgconfig.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/write_pkgconfig.cmake)
