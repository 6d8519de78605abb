# Windows resources of a program: a manifest (supported systems, long paths,
# UTF-8 as the ANSI code page, no elevation) and version information from the
# project's version. One line per program:
#
#   nomira_windows_resources(<target> "<description>")
#
# Elsewhere than on Windows it does nothing.
function(nomira_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(NOMIRA_RC_NAME ${target})  # the program's file name, without .exe
  set(NOMIRA_RC_DESCRIPTION "${description}")
  set(NOMIRA_RC_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(NOMIRA_RC_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(dir ${PROJECT_BINARY_DIR}/windows-resources/${target})
  set(template_dir ${PROJECT_SOURCE_DIR}/cmake/windows)
  configure_file(${template_dir}/program.manifest.in ${dir}/${NOMIRA_RC_NAME}.exe.manifest @ONLY)
  if(MSVC)
    # The linker writes a manifest of its own; a .manifest source is merged
    # into it instead of clashing with it.
    set(NOMIRA_RC_MANIFEST "")
    target_sources(${target} PRIVATE ${dir}/${NOMIRA_RC_NAME}.exe.manifest)
  else()
    # 1 = CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 = RT_MANIFEST
    set(NOMIRA_RC_MANIFEST "1 24 \"${dir}/${NOMIRA_RC_NAME}.exe.manifest\"")
  endif()
  configure_file(${template_dir}/program.rc.in ${dir}/${NOMIRA_RC_NAME}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${NOMIRA_RC_NAME}.rc)
  # The resource compiler reads the manifest when it compiles the script.
  set_property(SOURCE ${dir}/${NOMIRA_RC_NAME}.rc APPEND PROPERTY OBJECT_DEPENDS
               ${dir}/${NOMIRA_RC_NAME}.exe.manifest)
endfunction()
