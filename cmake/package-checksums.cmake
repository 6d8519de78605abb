# Run by cpack after it has written the packages (CPACK_POST_BUILD_SCRIPTS):
# writes SHA256SUMS beside them, one "<hash>  <name>" line per package, the
# form that `sha256sum -c` reads. The lines of other packages already listed
# there stay while their files do, so a folder that holds two packages lists
# both. The packages are still in cpack's staging folder when this runs;
# they are copied to CPACK_PACKAGE_DIRECTORY unchanged afterwards.
set(folder ${CPACK_PACKAGE_DIRECTORY})
set(sums ${folder}/SHA256SUMS)
foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${package} NAME)
  set(kept "")
  if(EXISTS ${sums})
    file(STRINGS ${sums} lines)
    foreach(line ${lines})
      # Apart: ${CMAKE_MATCH_1} in the same if() would be the previous match.
      if(line MATCHES "^[0-9a-f]+  (.+)$")
        set(listed ${CMAKE_MATCH_1})
        if(NOT listed STREQUAL name AND EXISTS ${folder}/${listed})
          string(APPEND kept "${line}\n")
        endif()
      endif()
    endforeach()
  endif()
  file(SHA256 ${package} hash)
  file(WRITE ${sums} "${kept}${hash}  ${name}\n")
  message(STATUS "${sums}: ${hash}  ${name}")
endforeach()
