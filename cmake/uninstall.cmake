# Removes what the last install wrote, as its manifest lists, under the same
# DESTDIR; the info manual's entry in the info directory that the install
# made; and, once empty, the directories that installs made (the record
# that cmake/record_install_dirs.cmake keeps), and no other.  Run with -P
# and BUILD_DIR, the build tree as it was installed from: nothing is
# configured or built.
set(manifest "${BUILD_DIR}/install_manifest.txt")
set(record "${BUILD_DIR}/install_dirs.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: ${manifest} does not exist; "
                      "run the install first")
endif()
find_program(INSTALL_INFO install-info)
file(STRINGS "${manifest}" installed)
foreach(file ${installed})
  set(path "$ENV{DESTDIR}${file}")
  if(path MATCHES "/basekit\\.info$" AND "$ENV{DESTDIR}" STREQUAL ""
     AND INSTALL_INFO AND EXISTS "${path}")
    get_filename_component(info_dir "${path}" DIRECTORY)
    execute_process(COMMAND ${INSTALL_INFO} --delete --info-dir=${info_dir}
                            ${path})
    # A directory left without entries was most likely made by the install.
    if(EXISTS "${info_dir}/dir")
      file(STRINGS "${info_dir}/dir" entries REGEX "^\\* [^:]+: \\(")
      if(NOT entries)
        file(REMOVE "${info_dir}/dir")
      endif()
    endif()
  endif()
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()

# The directories, each after those below it; one that still holds
# anything stays, and stays in the record.
if(EXISTS "${record}")
  file(STRINGS "${record}" made)
  list(SORT made)
  list(REVERSE made)
  set(kept "")
  foreach(dir ${made})
    if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
      file(GLOB left LIST_DIRECTORIES true "${dir}/*")
      if(left)
        list(APPEND kept "${dir}")
      else()
        message(STATUS "Removing ${dir}/")
        file(REMOVE_RECURSE "${dir}")
      endif()
    endif()
  endforeach()
  if(kept)
    list(SORT kept)
    list(JOIN kept "\n" text)
    file(WRITE "${record}" "${text}\n")
  else()
    file(REMOVE "${record}")
  endif()
endif()
