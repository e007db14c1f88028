# The primitive every wipe in the library and in segcrypt goes through,
# chosen by what the target's C library declares and links, never by its
# name: explicit_bzero (glibc, musl, the BSDs), else memset_explicit (C23;
# Android from API level 34), else memset followed by a compiler barrier.
# Targets link pam_secure_zero to get the header and the choice.
include(CheckCXXSymbolExists)
check_cxx_symbol_exists(explicit_bzero "string.h" PAM_HAVE_EXPLICIT_BZERO)
if(PAM_HAVE_EXPLICIT_BZERO)
  set(PAM_WIPE_PRIMITIVE explicit_bzero)
else()
  check_cxx_symbol_exists(memset_explicit "string.h" PAM_HAVE_MEMSET_EXPLICIT)
  if(PAM_HAVE_MEMSET_EXPLICIT)
    set(PAM_WIPE_PRIMITIVE memset_explicit)
  else()
    set(PAM_WIPE_PRIMITIVE memset)
  endif()
endif()
message(STATUS "Secrets are wiped with ${PAM_WIPE_PRIMITIVE}")

add_library(pam_secure_zero INTERFACE)
target_include_directories(pam_secure_zero INTERFACE ${PROJECT_SOURCE_DIR}/libpam/secure_zero)
target_compile_definitions(pam_secure_zero INTERFACE PAM_WIPE_WITH_${PAM_WIPE_PRIMITIVE}=1)
