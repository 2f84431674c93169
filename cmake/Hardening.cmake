# Hardening.cmake -- the exploit mitigations of the program: the interface library rxhardening,
# which the root CMakeLists.txt links into rxmove and the libraries it is made of
# (RXMOVE_HARDENING, ON by default; empty when OFF). The test programs are built as before: their
# own code is no input's target, and _FORTIFY_SOURCE would only add warnings there. Checked by
# tests/package_test.sh (readelf, lintian --pedantic) on the .deb and the .zip.
#
# Linux (ELF, g++ or clang++): a position-independent executable, so that the loader places it at
# a random address; full RELRO and BIND_NOW, so that every symbol is bound at start-up and the
# relocated tables are read-only afterwards; the stack protector on every function with a local
# array; and _FORTIFY_SOURCE, which turns the C library's copies into checked ones where the
# size of the target is known: level 3 where the compiler can compute sizes at run time
# (__builtin_dynamic_object_size: GCC 12, clang 16), else 2, in the optimised builds only (it
# needs the optimiser and warns without it). The sanitizer builds stay plain: AddressSanitizer
# checks the same accesses more closely, through interceptors of the plain functions.
#
# Windows (MinGW): ASLR (--dynamicbase, which keeps the relocations the loader needs to move the
# program) and DEP (--nxcompat), and no link time stamp in the header, so that the same sources
# link to the same rxmove.exe.
option(RXMOVE_HARDENING "Build with PIE, RELRO, BIND_NOW, stack protector and _FORTIFY_SOURCE" ON)
add_library(rxhardening INTERFACE)

if(RXMOVE_HARDENING AND NOT RXMOVE_SANITIZE AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
    #if !defined(__has_builtin)
    #error no __has_builtin
    #elif !__has_builtin(__builtin_dynamic_object_size)
    #error no __builtin_dynamic_object_size
    #endif
    int main() { return 0; }]] RXMOVE_HAVE_DYNAMIC_OBJECT_SIZE)
  unset(CMAKE_REQUIRED_QUIET)
  if(RXMOVE_HAVE_DYNAMIC_OBJECT_SIZE)
    set(RXMOVE_FORTIFY_LEVEL 3)
  else()
    set(RXMOVE_FORTIFY_LEVEL 2)
  endif()

  # -fPIE for the libraries too, which are linked into the executable; -pie for the executable.
  target_compile_options(rxhardening INTERFACE -fPIE -fstack-protector-strong)
  # -U first: a compiler or CXXFLAGS may define a level already.
  target_compile_options(rxhardening INTERFACE
                         "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
                         "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=${RXMOVE_FORTIFY_LEVEL}>")
  target_link_options(rxhardening INTERFACE
                      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>"
                      -Wl,-z,relro -Wl,-z,now)
  message(STATUS "rxmove: hardened (PIE, full RELRO, BIND_NOW, stack protector, "
                 "_FORTIFY_SOURCE=${RXMOVE_FORTIFY_LEVEL} in optimised builds)")
elseif(RXMOVE_HARDENING AND WIN32 AND MINGW)
  target_link_options(rxhardening INTERFACE -Wl,--dynamicbase -Wl,--nxcompat
                      -Wl,--no-insert-timestamp)
  message(STATUS "rxmove: hardened (ASLR with --dynamicbase, DEP with --nxcompat)")
endif()
