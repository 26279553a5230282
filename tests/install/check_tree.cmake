# Installs a build into a DESTDIR, checks that every file is at its place
# below the prefix with the content the build made and that nothing else was
# installed, runs the installed program, then uninstalls under the same
# DESTDIR and checks that nothing is left: no file, and no directory but
# one that was there before the install.  An install under another prefix
# than the configured one must fail before it copies anything.  Run with -P
# and BUILD_DIR, DESTDIR, PREFIX, LANGUAGES and SOURCE_DIR defined.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Fails unless the installed file holds the same bytes as the original.
function(expect_copy installed original)
  if(NOT EXISTS "${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
  file(SHA256 "${installed}" got)
  file(SHA256 "${original}" want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${installed} differs from ${original}")
  endif()
endfunction()

function(installed_files result)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DESTDIR}"
       "${DESTDIR}/*")
  list(SORT files)
  set(${result} "${files}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${DESTDIR}")
set(ENV{DESTDIR} "${DESTDIR}")
set(ENV{LC_ALL} C)
string(REGEX REPLACE "^/" "" prefix "${PREFIX}")
# A directory that the install finds and uses, which the uninstall must
# leave even when empty.
set(before "${DESTDIR}/${prefix}/share/man")
file(MAKE_DIRECTORY "${before}")

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
installed_files(found)
if(result EQUAL 0 OR found OR NOT err MATCHES "configured for the prefix")
  message(FATAL_ERROR "an install under another prefix was not refused "
                      "before copying (${result}):\n${err}\n${found}")
endif()

# Twice: what the first install made is still the install's own when the
# second one finds it.
run(${CMAKE_COMMAND} --install ${BUILD_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR})
set(expected
  bin/runcap
  share/bash-completion/completions/runcap
  share/doc/runcap/README.md
  share/fish/vendor_completions.d/runcap.fish
  share/info/basekit.info
  share/man/man1/runcap.1.gz
  share/zsh/vendor-completions/_runcap)
foreach(lang ${LANGUAGES})
  set(catalog share/locale/${lang}/LC_MESSAGES/basekit.mo)
  list(APPEND expected ${catalog})
  expect_copy("${DESTDIR}/${prefix}/${catalog}"
              "${BUILD_DIR}/po/locale/${lang}/LC_MESSAGES/basekit.mo")
endforeach()
list(TRANSFORM expected PREPEND "${prefix}/")
list(SORT expected)
installed_files(found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${found}\nexpected:\n  ${expected}")
endif()

set(root "${DESTDIR}/${prefix}")
expect_copy("${root}/share/doc/runcap/README.md" "${SOURCE_DIR}/README.md")
expect_copy("${root}/share/info/basekit.info" "${BUILD_DIR}/doc/basekit.info")
expect_copy("${root}/share/bash-completion/completions/runcap"
            "${BUILD_DIR}/completion/runcap")
expect_copy("${root}/share/zsh/vendor-completions/_runcap"
            "${BUILD_DIR}/completion/_runcap")
expect_copy("${root}/share/fish/vendor_completions.d/runcap.fish"
            "${BUILD_DIR}/completion/runcap.fish")
run(gzip -dc "${root}/share/man/man1/runcap.1.gz")
file(READ "${SOURCE_DIR}/doc/runcap.1" page)
if(NOT out STREQUAL page)
  message(FATAL_ERROR "the installed manual page is not doc/runcap.1")
endif()
run("${root}/bin/runcap" --help)
if(NOT out MATCHES "^Usage: [^\n]*runcap \\[OPTION\\] DURATION COMMAND")
  message(FATAL_ERROR "the installed runcap printed no help:\n${out}")
endif()

run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target uninstall)
file(GLOB_RECURSE left LIST_DIRECTORIES true "${DESTDIR}/*")
list(SORT left)
# What was there before: the directory made above and those above it.
set(kept "")
set(dir "${before}")
while(NOT dir STREQUAL DESTDIR AND NOT dir STREQUAL "/")
  list(PREPEND kept "${dir}")
  get_filename_component(dir "${dir}" DIRECTORY)
endwhile()
if(NOT left STREQUAL kept)
  message(FATAL_ERROR "left after uninstall:\n  ${left}\nexpected:\n  ${kept}")
endif()
file(REMOVE_RECURSE "${DESTDIR}")
