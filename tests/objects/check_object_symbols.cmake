# Checks that each module-utility object defines the functions of its
# family: cmake -DNM=<nm> -DDIR=<object dir> -P check_object_symbols.cmake
set(expected
  "getpwnam:pam_modutil_getpwnam"
  "getpwuid:pam_modutil_getpwuid"
  "getlogin:pam_modutil_getlogin"
  "getgrgid:pam_modutil_getgrgid"
  "getgrnam:pam_modutil_getgrnam"
  "cleanup:pam_modutil_cleanup"
  "ingroup:pam_modutil_user_in_group_nam_nam,pam_modutil_user_in_group_nam_gid,pam_modutil_user_in_group_uid_nam,pam_modutil_user_in_group_uid_gid"
  "searchkey:pam_modutil_search_key"
  "checkuser:pam_modutil_check_user_in_passwd"
  "ioloop:pam_modutil_read,pam_modutil_write"
  "sanitize:pam_modutil_sanitize_helper_fds"
  "syslog:pam_syslog,pam_vsyslog"
  "dynamic:_pam_dlopen,_pam_dlsym,_pam_dlclose,_pam_dlerror")
set(failures 0)
foreach(entry ${expected})
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 family)
  list(GET parts 1 symbols)
  string(REPLACE "," ";" symbols "${symbols}")
  set(object "${DIR}/modutil-${family}.o")
  execute_process(COMMAND ${NM} --defined-only "${object}" OUTPUT_VARIABLE defined
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "cannot read ${object}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  foreach(symbol ${symbols})
    if(NOT defined MATCHES " T ${symbol}\n")
      message(SEND_ERROR "modutil-${family}.o does not define ${symbol}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} missing definitions")
endif()
