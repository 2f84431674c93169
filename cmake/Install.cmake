# Install.cmake -- what `cmake --install` puts where, and the packages `cpack` makes of it: a .deb
# on Linux (binary, manual page, shell completions, copyright, changelog) and, from the Windows
# cross build, a .zip with rxmove.exe, README.txt and LICENSE.txt. Both are reproducible: packaging/cpack-options.cmake
# gives every file the time of the last commit. Tested by tests/package_test.sh.
include(GNUInstallDirs)

set(RXMOVE_PACKAGE_MAINTAINER "rxmove developers <rxmove@example.org>"
    CACHE STRING "Maintainer field of the Debian package (name <address>)")

# gzip -n: no name or time stamp in the header, so that the same page always packs to the same
# bytes (Debian expects manual pages and changelogs compressed with -9 and without a time stamp).
find_program(RXMOVE_GZIP gzip)
function(rxmove_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(copy ${CMAKE_BINARY_DIR}/packaging/${name})
  if(RXMOVE_GZIP)
    add_custom_command(OUTPUT ${copy}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
                       COMMAND ${RXMOVE_GZIP} -9 -n -f ${copy}
                       DEPENDS ${source} VERBATIM)
    add_custom_target(rxmove_gzip_${name} ALL DEPENDS ${copy}.gz)
    install(FILES ${copy}.gz DESTINATION ${destination})
  else()
    install(FILES ${source} DESTINATION ${destination})
  endif()
endfunction()

if(WIN32)
  # The .zip unpacks to one folder with the program, its usage text and its licence side by side,
  # the texts in CRLF lines for Notepad.
  install(TARGETS rxmove RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
                 ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt
          DESTINATION .)
else()
  install(TARGETS rxmove RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  rxmove_install_gzipped(${PROJECT_SOURCE_DIR}/docs/rxmove.1 ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The shell completions, where bash-completion, zsh and fish look for those of packages.
  install(FILES ${PROJECT_SOURCE_DIR}/completions/rxmove.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME rxmove)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/_rxmove
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/rxmove.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  # Debian's changelog format; the version and maintainer come from this file, the entries from
  # packaging/changelog.in.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
                 ${CMAKE_BINARY_DIR}/packaging/in/changelog @ONLY)
  rxmove_install_gzipped(${CMAKE_BINARY_DIR}/packaging/in/changelog ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME rxmove)
set(CPACK_PACKAGE_VENDOR "rxmove developers")
set(CPACK_PACKAGE_CONTACT "${RXMOVE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
# Independent of the umask of whoever runs cpack.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # Packs the .zip again in sorted order without the builder's user and group numbers.
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/windows/repack-zip.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends is computed from the binary's needed libraries by dpkg-shlibdeps (dpkg-dev);
  # packaging/cpack-options.cmake stops cpack when that tool is missing rather than letting it
  # write a package without dependencies.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The long description, lines of at most 79 columns once CPack has put the summary line
  # before it and indented it by one space.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Started as rxmove [-s] SEARCH REPLACE, it renames every entry of the current\n"
      "directory (with -s, of every directory below it too, depth first) whose whole\n"
      "name the search expression matches to the name that the replace expression\n"
      "builds from the match, and reports each rename on one line. It never replaces\n"
      "an existing file and never follows a symbolic link. It carries its own\n"
      "regular-expression engine.")
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
endif()
# Read by packaging/cpack-options.cmake for the time of the last commit.
set(CPACK_RXMOVE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-options.cmake)
include(CPack)
