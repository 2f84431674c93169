# cpack-options.cmake -- read by cpack once per generator, at packaging time (set as
# CPACK_PROJECT_CONFIG_FILE in cmake/Install.cmake). Stops a .deb that would have no Depends
# field: without dpkg-shlibdeps CPack would quietly leave it out.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(RXMOVE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT RXMOVE_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "the Debian package needs dpkg-shlibdeps (package dpkg-dev) to compute "
                        "its dependencies: apt-get install dpkg-dev")
  endif()
endif()
