# Removes what the last install wrote, as its manifest lists, under the same
# DESTDIR, and the info manual's entry in the info directory that the
# install made.  Run with -P and MANIFEST, DOCDIR (the documentation
# directory below the prefix) and INSTALL_INFO (empty when not found).
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} does not exist; "
                      "run the install first")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(file ${installed})
  set(path "$ENV{DESTDIR}${file}")
  if(path MATCHES "/basekit\\.info$" AND "$ENV{DESTDIR}" STREQUAL ""
     AND INSTALL_INFO AND EXISTS "${path}")
    get_filename_component(info_dir "${path}" DIRECTORY)
    execute_process(COMMAND ${INSTALL_INFO} --delete --info-dir=${info_dir}
                            ${path})
    # A directory left without entries was most likely made by the install.
    file(STRINGS "${info_dir}/dir" entries REGEX "^\\* [^:]+: \\(")
    if(NOT entries)
      file(REMOVE "${info_dir}/dir")
    endif()
  endif()
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  # The documentation directory is runcap's own: drop it once empty.
  get_filename_component(dir "${path}" DIRECTORY)
  if(dir MATCHES "/${DOCDIR}$")
    file(GLOB left "${dir}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${dir}")
    endif()
  endif()
endforeach()
