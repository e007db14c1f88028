# Read at install time by the pkg-config writers. Installs to different
# prefixes may run at once (the tests do): each writes its own copy of a
# file, named after where it installs.
#   pam_pc_staged_path(OUT STAGE_DIR FILE_NAME)
function(pam_pc_staged_path out stage_dir file_name)
  string(SHA1 install_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
  set(${out} "${stage_dir}/${install_key}/${file_name}" PARENT_SCOPE)
endfunction()
