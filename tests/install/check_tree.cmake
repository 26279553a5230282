# Installs a build into a DESTDIR under the prefix /usr, checks that every
# file is at its place with the content the build made and that nothing else
# was installed, runs the installed program, then uninstalls under the same
# DESTDIR and checks that nothing is left.  Run with -P and BUILD_DIR,
# DESTDIR, LOCALEDIR, LANGUAGES and SOURCE_DIR defined.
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
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr)

set(expected
  usr/bin/runcap
  usr/share/bash-completion/completions/runcap
  usr/share/doc/runcap/README.md
  usr/share/man/man1/runcap.1.gz)
foreach(lang ${LANGUAGES})
  string(REGEX REPLACE "^/" "" dir "${LOCALEDIR}/${lang}/LC_MESSAGES")
  list(APPEND expected ${dir}/basekit.mo)
  expect_copy("${DESTDIR}/${dir}/basekit.mo"
              "${BUILD_DIR}/po/locale/${lang}/LC_MESSAGES/basekit.mo")
endforeach()
list(SORT expected)
installed_files(found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${found}\nexpected:\n  ${expected}")
endif()

expect_copy("${DESTDIR}/usr/share/doc/runcap/README.md" "${SOURCE_DIR}/README.md")
expect_copy("${DESTDIR}/usr/share/bash-completion/completions/runcap"
            "${BUILD_DIR}/completion/runcap")
run(gzip -dc "${DESTDIR}/usr/share/man/man1/runcap.1.gz")
file(READ "${SOURCE_DIR}/doc/runcap.1" page)
if(NOT out STREQUAL page)
  message(FATAL_ERROR "the installed manual page is not doc/runcap.1")
endif()
run("${DESTDIR}/usr/bin/runcap" --help)
if(NOT out MATCHES "^Usage: [^\n]*runcap \\[OPTION\\] DURATION COMMAND")
  message(FATAL_ERROR "the installed runcap printed no help:\n${out}")
endif()

run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target uninstall)
installed_files(left)
if(left)
  message(FATAL_ERROR "left after uninstall:\n  ${left}")
endif()
if(EXISTS "${DESTDIR}/usr/share/doc/runcap")
  message(FATAL_ERROR "uninstall left the documentation directory")
endif()
file(REMOVE_RECURSE "${DESTDIR}")
