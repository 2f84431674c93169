# repack-zip.cmake -- run by cpack after it has made the .zip (CPACK_POST_BUILD_SCRIPTS, set in
# cmake/Install.cmake): packs the staged folder again with Info-ZIP's zip, so that the same commit
# gives the same bytes whoever builds it, wherever. CPack's own .zip adds the members in the order
# the staging folder's listing has (the file system's, not sorted) and records the builder's user
# and group numbers; this one holds the members in sorted order, each with the time
# SOURCE_DATE_EPOCH (set by packaging/cpack-options.cmake) as UTC and no extra field (zip -X).
find_program(RXMOVE_ZIP zip)
if(NOT RXMOVE_ZIP)
  message(WARNING "rxmove: zip (package zip) is missing: the .zip is CPack's own, which holds "
                  "the builder's user number and the members in listing order")
  return()
endif()
file(GLOB_RECURSE _rxmove_members LIST_DIRECTORIES false RELATIVE ${CPACK_TOPLEVEL_DIRECTORY}
     ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT _rxmove_members)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  foreach(_rxmove_member ${_rxmove_members})
    execute_process(COMMAND touch -h -d @$ENV{SOURCE_DATE_EPOCH} ${_rxmove_member}
                    WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
foreach(_rxmove_package ${CPACK_PACKAGE_FILES})
  file(REMOVE ${_rxmove_package})
  # -D: no entries of their own for folders; -X: no user, group or extra times; -9: the best
  # compression, as CPack's.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
                          ${RXMOVE_ZIP} -q -X -D -9 ${_rxmove_package} ${_rxmove_members}
                  WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
