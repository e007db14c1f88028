# cmake -DPYTHON=<python3> -DSCRIPT=<scripts/android-stubs> -DCASES=<this dir> -DSYSROOT=<dir> -P check_real_maps.cmake
# Symbols of the real maps whose tags decide whether a level has them.
include(${CASES}/stub_listing.cmake)
if(NOT EXISTS ${SYSROOT}/libc/libc.map.txt)
  message(STATUS "no Android sysroot at ${SYSROOT}: skipped")
  return()
endif()

# level | symbol | "present" or "absent" | why
set(cases
  "24|getrandom|absent|introduced=28"
  "28|getrandom|present|introduced=28"
  "24|strchrnul|present|in LIBC_N, introduced-arm64=24"
  "24|pthread_cond_timedwait_monotonic_np|absent|introduced-arm64=28 over introduced-arm=9"
  "24|memset_explicit|absent|LIBC_U introduced=34"
  "34|memset_explicit|present|LIBC_U introduced=34"
  "24|explicit_bzero|absent|not in the Android C library"
  "24|prlimit|present|tagged arm64"
  "24|__aeabi_memcpy|absent|tagged arm"
  "37|__system_property_add|absent|LIBC_PLATFORM"
  "37|malloc_iterate|absent|apex llndk"
  "37|android_run_on_all_threads|absent|LIBC_PRIVATE"
  "29|__register_frame|absent|tagged arm64 in LIBC_R, introduced=30"
  "30|__register_frame|present|tagged arm64 in LIBC_R, introduced=30"
  "24|dl_iterate_phdr|present|introduced-arm=21 only"
  "24|getgrouplist|present|used by the library"
  "24|getpwnam_r|present|used by the library")
foreach(case ${cases})
  string(REPLACE "|" ";" entry "${case}")
  list(GET entry 0 api)
  list(GET entry 1 symbol)
  list(GET entry 2 expected)
  list(GET entry 3 why)
  stub_listing(${SYSROOT} ${api} listing result error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "API ${api}: the real maps could not be read:\n${error}")
  endif()
  if(listing MATCHES "(^|\n)lib[a-z]+ [^ ]+ ${symbol} ")
    set(found present)
  else()
    set(found absent)
  endif()
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "API ${api}: ${symbol} is ${found}, expected ${expected} (${why})")
  endif()
endforeach()
