# Installation and packaging: the program, its manual page, the bash
# completion, the compiled message catalogs and the README; an uninstall
# target; and a Debian package through CPack (make package).
#
# The catalogs go to RUNCAP_LOCALEDIR, the directory the program binds to,
# and not below the install prefix, so that an installed runcap always finds
# its own catalogs.  DESTDIR applies to them as to everything else.
#
# Run with -P (as the uninstall target does), this file removes what the
# install manifest MANIFEST lists instead.
if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} does not exist; "
                        "run the install first")
  endif()
  file(STRINGS "${MANIFEST}" installed)
  foreach(file ${installed})
    set(path "$ENV{DESTDIR}${file}")
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      message(STATUS "Removing ${path}")
      file(REMOVE "${path}")
    endif()
    # The documentation directory (DOCDIR below whatever prefix the install
    # used) is runcap's own: drop it once empty.
    get_filename_component(dir "${path}" DIRECTORY)
    if(dir MATCHES "/${DOCDIR}$")
      file(GLOB left "${dir}/*")
      if(NOT left)
        file(REMOVE_RECURSE "${dir}")
      endif()
    endif()
  endforeach()
  return()
endif()

include(GNUInstallDirs)

add_subdirectory(${PROJECT_SOURCE_DIR}/completion
                 ${PROJECT_BINARY_DIR}/completion)

# The manual page, compressed without a time stamp so that two builds give
# the same package.
find_program(GZIP gzip REQUIRED)
set(RUNCAP_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/runcap.1.gz)
add_custom_command(OUTPUT ${RUNCAP_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND sh -c "${GZIP} -9 -n -c \"$1\" > \"$2\"" sh
          ${PROJECT_SOURCE_DIR}/doc/runcap.1 ${RUNCAP_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/runcap.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(man_page ALL DEPENDS ${RUNCAP_MAN_PAGE})

if(TARGET runcap)
  install(TARGETS runcap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${RUNCAP_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${RUNCAP_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
foreach(lang ${RUNCAP_LANGUAGES})
  install(FILES ${RUNCAP_BUILD_LOCALEDIR}/${lang}/LC_MESSAGES/basekit.mo
          DESTINATION ${RUNCAP_LOCALEDIR}/${lang}/LC_MESSAGES)
endforeach()

# Removes what the last install wrote, as listed in its manifest, under the
# same DESTDIR.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND}
          -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
          -P ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Removing the installed files"
  VERBATIM)

# The Debian package: everything above, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME runcap)
set(CPACK_PACKAGE_VERSION ${RUNCAP_VERSION})
set(CPACK_PACKAGE_VENDOR "${RUNCAP_RIGHTS_HOLDER}")
set(CPACK_PACKAGE_CONTACT "${RUNCAP_REPORT_ADDRESS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run a command with a time limit")
set(CPACK_PACKAGE_DESCRIPTION
    "runcap starts a command, signals it when a time limit expires (TERM \
unless told otherwise, KILL after an optional grace period), passes on the \
terminating signals it receives, and exits with a status that tells what \
happened.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "${RUNCAP_AUTHOR} <${RUNCAP_REPORT_ADDRESS}>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${RUNCAP_HOME_PAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
include(CPack)
