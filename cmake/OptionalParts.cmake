# OptionalParts.cmake -- decides which of the tests, benchmarks and fuzzers this build makes and
# says so in one status line. Each part is OFF (the default: the plain build makes the program, its
# manual page and its install rules only, in seconds), ON (configuring fails without what it needs)
# or AUTO (built when what it needs is found). Checked by tests/package_test.sh.
#
# After inclusion RXMOVE_BUILD_TESTS, RXMOVE_BUILD_BENCH and RXMOVE_BUILD_FUZZ are ON or OFF, and
# the imported targets of what was found (GTest::, PCRE2::pcre2-8, benchmark::, RE2::re2) exist.

set(RXMOVE_TESTS OFF CACHE STRING "Build the unit and end-to-end tests: OFF, ON or AUTO")
set(RXMOVE_BENCH OFF CACHE STRING "Build the engine benchmark: OFF, ON or AUTO")
set(RXMOVE_FUZZ OFF CACHE STRING "Build the libFuzzer harnesses (clang++ only): OFF, ON or AUTO")
foreach(part RXMOVE_TESTS RXMOVE_BENCH RXMOVE_FUZZ)
  set_property(CACHE ${part} PROPERTY STRINGS OFF ON AUTO)
endforeach()

set(RXMOVE_PARTS_ON)   # labels of the parts built, for the status line
set(RXMOVE_PARTS_OFF)  # "label (reason)" of the parts left out
set(RXMOVE_PARTS_CROSS)  # labels of the parts a cross build leaves out

# rxmove_decide_part(PART LABEL [MISSING...]): sets RXMOVE_BUILD_<PART> from the setting
# RXMOVE_<PART> and the list of what the part needs but was not found. ON with something missing
# stops the configuration with the list, so that a script that asks for a part never gets a build
# without it.
macro(rxmove_decide_part part label)
  set(_rxmove_missing ${ARGN})
  string(TOUPPER "${RXMOVE_${part}}" _rxmove_setting)
  if(CMAKE_CROSSCOMPILING)
    set(RXMOVE_BUILD_${part} OFF)
    list(APPEND RXMOVE_PARTS_CROSS "${label}")
  elseif(_rxmove_setting STREQUAL "AUTO" AND _rxmove_missing)
    set(RXMOVE_BUILD_${part} OFF)
    string(REPLACE ";" ", " _rxmove_missing "${_rxmove_missing}")
    list(APPEND RXMOVE_PARTS_OFF "${label} (need ${_rxmove_missing})")
  elseif(_rxmove_setting STREQUAL "AUTO" OR RXMOVE_${part})
    if(_rxmove_missing)
      string(REPLACE ";" ", " _rxmove_missing "${_rxmove_missing}")
      message(FATAL_ERROR
              "RXMOVE_${part}=${RXMOVE_${part}}, but the ${label} need ${_rxmove_missing}")
    endif()
    set(RXMOVE_BUILD_${part} ON)
    list(APPEND RXMOVE_PARTS_ON "${label}")
  else()
    set(RXMOVE_BUILD_${part} OFF)
    list(APPEND RXMOVE_PARTS_OFF "${label} (-DRXMOVE_${part}=ON to build)")
  endif()
endmacro()

# Looked for only when the part may be built, so that an OFF part costs no search.
macro(rxmove_find_pcre2 missing)
  find_package(PCRE2 QUIET)
  if(NOT PCRE2_FOUND)
    list(APPEND ${missing} "PCRE2 (libpcre2-dev)")
  endif()
endmacro()

set(_rxmove_tests_missing)
if(NOT CMAKE_CROSSCOMPILING AND RXMOVE_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND _rxmove_tests_missing "GoogleTest (libgtest-dev)")
  endif()
  rxmove_find_pcre2(_rxmove_tests_missing)
endif()
rxmove_decide_part(TESTS tests ${_rxmove_tests_missing})

set(_rxmove_bench_missing)
if(NOT CMAKE_CROSSCOMPILING AND RXMOVE_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    list(APPEND _rxmove_bench_missing "Google Benchmark (libbenchmark-dev)")
  endif()
  rxmove_find_pcre2(_rxmove_bench_missing)
  find_package(RE2 QUIET)
  if(NOT RE2_FOUND)
    list(APPEND _rxmove_bench_missing "RE2 (libre2-dev)")
  endif()
endif()
rxmove_decide_part(BENCH benchmarks ${_rxmove_bench_missing})

# The harnesses link libFuzzer, which only clang provides; a compile-and-link check tells whether
# its runtime (Debian: libclang-rt-*-dev) is installed.
set(_rxmove_fuzz_missing)
if(NOT CMAKE_CROSSCOMPILING AND RXMOVE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND _rxmove_fuzz_missing "clang++ as the compiler")
  else()
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles([[
      #include <cstddef>
      #include <cstdint>
      extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }]]
      RXMOVE_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    unset(CMAKE_REQUIRED_QUIET)
    if(NOT RXMOVE_HAVE_LIBFUZZER)
      list(APPEND _rxmove_fuzz_missing "libFuzzer (libclang-rt-dev of the clang version)")
    endif()
  endif()
  rxmove_find_pcre2(_rxmove_fuzz_missing)
endif()
rxmove_decide_part(FUZZ fuzzers ${_rxmove_fuzz_missing})

# One line, for instance "rxmove: building the program and tests; off: benchmarks (-DRXMOVE_BENCH=ON
# to build), fuzzers (need clang++ as the compiler ...)".
list(PREPEND RXMOVE_PARTS_ON "the program")
list(LENGTH RXMOVE_PARTS_ON _rxmove_count)
if(_rxmove_count GREATER 1)
  list(POP_BACK RXMOVE_PARTS_ON _rxmove_last)
  string(REPLACE ";" ", " _rxmove_line "${RXMOVE_PARTS_ON}")
  string(APPEND _rxmove_line " and ${_rxmove_last}")
else()
  set(_rxmove_line "the program")
endif()
if(RXMOVE_PARTS_CROSS)
  string(REPLACE ";" ", " _rxmove_cross "${RXMOVE_PARTS_CROSS}")
  list(APPEND RXMOVE_PARTS_OFF
       "${_rxmove_cross} (they run on the build machine, and this is a cross build)")
endif()
if(RXMOVE_PARTS_OFF)
  string(REPLACE ";" ", " _rxmove_off "${RXMOVE_PARTS_OFF}")
  string(APPEND _rxmove_line "; off: ${_rxmove_off}")
endif()
message(STATUS "rxmove: building ${_rxmove_line}")
