# How the product's C++ is compiled beyond the warnings, written once.
#
# pam_product_flags: no exceptions and no RTTI. Nothing may throw across
# the C interface, and without them no C++ run-time library is needed
# (Android has none for the product). Targets link it PRIVATE, so what
# links a product library (the tests) keeps its own choice.
add_library(pam_product_flags INTERFACE)
target_compile_options(pam_product_flags INTERFACE -fno-exceptions -fno-rtti)

# pam_hide_symbols(TARGET...): each TARGET exports only what its sources
# mark visible (the C interface); every internal function and inline stays
# inside the file it is linked into. A target property, not a flag, so it
# is set here rather than carried by pam_product_flags.
function(pam_hide_symbols)
  set_target_properties(${ARGN} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
