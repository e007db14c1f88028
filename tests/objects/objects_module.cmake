# A module linked from the stand-alone module-utility objects (not from the
# library's own copies), whose remaining references resolve against the
# shared libpam. The tests load it and run it; on a target where nothing
# runs (PAM_BUILD_LINK_CHECKS) it is only linked.
set(objects_dir ${PAM_MODUTIL_OBJECT_DIR})
set(linked_families getpwnam getpwuid getgrgid getgrnam cleanup ingroup searchkey checkuser
  ioloop sanitize)
set(linked_objects)
foreach(family ${linked_families})
  list(APPEND linked_objects ${objects_dir}/modutil-${family}.o)
endforeach()
set_source_files_properties(${linked_objects} PROPERTIES GENERATED TRUE EXTERNAL_OBJECT TRUE)

add_library(objects_module MODULE ${CMAKE_CURRENT_LIST_DIR}/objects_module.c ${linked_objects})
target_include_directories(objects_module PRIVATE ${CMAKE_SOURCE_DIR}/libpam/include)
# Linked as C, with every reference resolved now: an object that needed a
# hidden library function or the C++ runtime would fail here.
target_link_libraries(objects_module PRIVATE pam)
target_link_options(objects_module PRIVATE -Wl,--no-undefined)
set_target_properties(objects_module PROPERTIES PREFIX "" LINKER_LANGUAGE C)
add_dependencies(objects_module pam_modutil_objects)
