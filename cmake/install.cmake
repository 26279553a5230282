# Installation, all below the install prefix: the program, its manual page
# and info manual, the completions for bash, zsh and fish, the compiled
# message catalogs and the README.  The uninstall target (and make
# uninstall) runs cmake/uninstall.cmake on the manifest of the last
# install.  The Debian package is built from debian/ with the same rules.

# The program binds its catalogs to RUNCAP_LOCALEDIR, which follows the
# prefix the build was configured with, so an install under another prefix
# (cmake --install --prefix) is refused before anything is copied.
string(REGEX REPLACE "/+$" "" configured_prefix "${CMAKE_INSTALL_PREFIX}")
install(CODE "
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL [==[${configured_prefix}]==])
    message(FATAL_ERROR \"This runcap was configured for the prefix \"
      \"${configured_prefix}, where it looks for its message catalogs.  \"
      \"Configure it for \${CMAKE_INSTALL_PREFIX} to install it there: \"
      \"make install PREFIX=\${CMAKE_INSTALL_PREFIX} does both.\")
  endif()")

# The directories the files below go to.  The install notes down those of
# them, and of their parents, that it makes (cmake/record_install_dirs.cmake),
# so that the uninstall removes them again once they are empty, and no
# directory that was there before.
set(install_dirs
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_MANDIR}/man1
  ${CMAKE_INSTALL_FULL_INFODIR} ${CMAKE_INSTALL_FULL_DOCDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/bash-completion/completions
  ${CMAKE_INSTALL_FULL_DATADIR}/zsh/vendor-completions
  ${CMAKE_INSTALL_FULL_DATADIR}/fish/vendor_completions.d)
foreach(lang ${RUNCAP_LANGUAGES})
  list(APPEND install_dirs ${CMAKE_INSTALL_FULL_LOCALEDIR}/${lang}/LC_MESSAGES)
endforeach()
install(CODE "
  set(RUNCAP_INSTALL_DIRS [==[${install_dirs}]==])
  set(RUNCAP_DIRS_RECORD [==[${PROJECT_BINARY_DIR}/install_dirs.txt]==])
  include([==[${CMAKE_CURRENT_LIST_DIR}/record_install_dirs.cmake]==])")

install(TARGETS runcap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${RUNCAP_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${RUNCAP_INFO_MANUAL} DESTINATION ${CMAKE_INSTALL_INFODIR})
install(FILES ${RUNCAP_BASH_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${RUNCAP_ZSH_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${RUNCAP_FISH_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
foreach(lang ${RUNCAP_LANGUAGES})
  install(FILES ${RUNCAP_BUILD_LOCALEDIR}/${lang}/LC_MESSAGES/basekit.mo
          DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
endforeach()

# The manual's entry in the info directory (INFODIR/dir), the menu that the
# info reader opens on: install-info adds the entry that basekit.texi
# declares (@direntry) when a manual is installed, so that `info runcap`
# finds it.  Only for an install in place: a staged install (DESTDIR) is
# for a package, whose package manager keeps the directory (on Debian,
# install-info's trigger does).
find_program(INSTALL_INFO install-info)
if(INSTALL_INFO)
  install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
      execute_process(COMMAND [==[${INSTALL_INFO}]==]
                              [==[--info-dir=${CMAKE_INSTALL_FULL_INFODIR}]==]
                              [==[${CMAKE_INSTALL_FULL_INFODIR}/basekit.info]==]
                      RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"install-info failed: \${result}\")
      endif()
    endif()")
else()
  install(CODE "message(STATUS [==[install-info not found: no entry for basekit.info in ${CMAKE_INSTALL_FULL_INFODIR}/dir]==])")
endif()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing the installed files"
  VERBATIM)
