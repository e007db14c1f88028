# A module built as modules often are on Linux: it calls the library but
# does not name the library among its needed libraries, and its undefined
# pam_* symbols are left to the library that loads it (the platform's
# --no-undefined, where a toolchain sets it, is lifted for this one module).
# Built with the tests, and in link-check builds (Android) with the other
# files the tests would load.
add_library(pam_unlinked MODULE ${CMAKE_CURRENT_LIST_DIR}/pam_unlinked.c)
target_include_directories(pam_unlinked PRIVATE ${CMAKE_SOURCE_DIR}/libpam/include)
# Given as a link item so that it follows a toolchain's --no-undefined
# (the later of the two wins).
target_link_libraries(pam_unlinked PRIVATE -Wl,-z,undefs)
set_target_properties(pam_unlinked PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden)
