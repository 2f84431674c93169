# cpack-options.cmake -- read by cpack once per generator, at packaging time (set as
# CPACK_PROJECT_CONFIG_FILE in cmake/Install.cmake).
#
# Reproducible packages: CPack (CMake 3.25 here) gives every file, folder and archive member of the
# .deb and the .zip the time SOURCE_DATE_EPOCH, where that is set, and adds them in sorted order,
# so that two builds of one commit pack to the same bytes. A packager's own SOURCE_DATE_EPOCH
# wins; otherwise it is the time of the last commit, read here at packaging time (so a commit
# made after configuring counts). Without git history, as in a source tarball, the times are
# the build's and this says so.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(RXMOVE_GIT git)
  set(_rxmove_epoch)
  if(RXMOVE_GIT)
    execute_process(COMMAND ${RXMOVE_GIT} -C ${CPACK_RXMOVE_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE _rxmove_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE _rxmove_status)
    if(NOT _rxmove_status EQUAL 0 OR NOT _rxmove_epoch MATCHES "^[0-9]+$")
      set(_rxmove_epoch)
    endif()
  endif()
  if(_rxmove_epoch)
    set(ENV{SOURCE_DATE_EPOCH} ${_rxmove_epoch})
  else()
    message(STATUS "rxmove: no git history in ${CPACK_RXMOVE_SOURCE_DIR}: the package's file "
                   "times are the build's; set SOURCE_DATE_EPOCH for a reproducible package")
  endif()
endif()

# Stops a .deb that would have no Depends field: without dpkg-shlibdeps CPack would quietly leave
# it out.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(RXMOVE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT RXMOVE_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "the Debian package needs dpkg-shlibdeps (package dpkg-dev) to compute "
                        "its dependencies: apt-get install dpkg-dev")
  endif()
endif()
