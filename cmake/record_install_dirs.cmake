# Run by the install, before it copies anything (install.cmake): adds to
# RUNCAP_DIRS_RECORD each directory that it is about to make, that is each
# of RUNCAP_INSTALL_DIRS (below DESTDIR) and each of their parents that
# does not exist yet.  The record keeps what earlier installs made too: an
# install over an earlier one makes nothing, yet what the first one made is
# still the install's own.  cmake/uninstall.cmake removes those of them
# that are empty.
set(made "")
if(EXISTS "${RUNCAP_DIRS_RECORD}")
  file(STRINGS "${RUNCAP_DIRS_RECORD}" made)
endif()
foreach(dir ${RUNCAP_INSTALL_DIRS})
  set(path "$ENV{DESTDIR}${dir}")
  while(NOT path STREQUAL "" AND NOT IS_DIRECTORY "${path}")
    list(APPEND made "${path}")
    get_filename_component(parent "${path}" DIRECTORY)
    if(parent STREQUAL path)
      break()
    endif()
    set(path "${parent}")
  endwhile()
endforeach()
list(REMOVE_DUPLICATES made)
list(SORT made)
list(JOIN made "\n" text)
if(made)
  file(WRITE "${RUNCAP_DIRS_RECORD}" "${text}\n")
endif()
