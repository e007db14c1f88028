# cmake -DPYTHON=<python3> -DSCRIPT=<scripts/android-stubs> -DCASES=<this dir> -P check_map_cases.cmake
include(${CASES}/stub_listing.cmake)

# maps/: one entry for each rule; expected_api<N>.txt: what arm64 has at N.
foreach(api 24 28)
  stub_listing(${CASES}/maps ${api} listing result error)
  file(READ ${CASES}/expected_api${api}.txt expected)
  if(NOT result EQUAL 0 OR NOT listing STREQUAL expected)
    message(FATAL_ERROR "API ${api}: the stubs would hold\n${listing}${error}\nnot\n${expected}")
  endif()
endforeach()

# A tag the script does not know stops it: a new map is read before trusted.
stub_listing(${CASES}/bad_tag 24 listing result error)
if(result EQUAL 0 OR NOT error MATCHES "unknown tag 'introduced-in-a-new-way=30'")
  message(FATAL_ERROR "an unknown tag was accepted:\n${listing}${error}")
endif()
