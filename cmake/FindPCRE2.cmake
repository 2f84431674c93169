# FindPCRE2.cmake -- finds PCRE2's 8-bit library (Debian: libpcre2-dev), the reference engine of
# the differential tests, the benchmarks and the fuzzers. Defines PCRE2_FOUND and the imported
# target PCRE2::pcre2-8. A find module rather than bare find_library calls, so that
# -DCMAKE_DISABLE_FIND_PACKAGE_PCRE2=ON hides it like any other package (tests/package_test.sh).
find_path(PCRE2_INCLUDE_DIR pcre2.h)
find_library(PCRE2_LIBRARY pcre2-8)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(PCRE2 REQUIRED_VARS PCRE2_LIBRARY PCRE2_INCLUDE_DIR)

if(PCRE2_FOUND AND NOT TARGET PCRE2::pcre2-8)
  add_library(PCRE2::pcre2-8 UNKNOWN IMPORTED)
  set_target_properties(PCRE2::pcre2-8 PROPERTIES IMPORTED_LOCATION "${PCRE2_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${PCRE2_INCLUDE_DIR}")
endif()
mark_as_advanced(PCRE2_INCLUDE_DIR PCRE2_LIBRARY)
