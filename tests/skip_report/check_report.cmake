# The skip report (tests/report_skipped.cmake) run on a JUnit file in each
# layout CTest writes must list the same skipped tests with the same
# reasons: EXPECTED.  Run with -P and SCRIPT (the report), FIXTURES (the
# directory of ctest-VERSION.xml files) and EXPECTED.
file(READ "${EXPECTED}" expected)
file(GLOB fixtures "${FIXTURES}/ctest-*.xml")
list(LENGTH fixtures count)
if(count LESS 2)
  message(FATAL_ERROR "expected a fixture of each layout in ${FIXTURES}")
endif()
# Each fixture must show its layout, or it tests nothing: the newer one puts
# <properties> between <skipped> and <system-out>, the older one has none.
file(READ "${FIXTURES}/ctest-3.31.xml" newer)
if(NOT newer MATCHES "<skipped [^>]*/>[ \t\n]*<properties>")
  message(FATAL_ERROR "ctest-3.31.xml has no <properties> after <skipped>")
endif()
file(READ "${FIXTURES}/ctest-3.25.xml" older)
if(older MATCHES "<properties>")
  message(FATAL_ERROR "ctest-3.25.xml has <properties>")
endif()
set(failed "")
foreach(fixture ${fixtures})
  execute_process(COMMAND ${CMAKE_COMMAND} -DRESULTS=${fixture} -P ${SCRIPT}
                  OUTPUT_VARIABLE out ERROR_VARIABLE report RESULT_VARIABLE result)
  get_filename_component(name "${fixture}" NAME)
  if(NOT result EQUAL 0 OR NOT report STREQUAL expected)
    message(SEND_ERROR "${name}: the report (exit ${result}) is\n${out}${report}"
                       "and should be\n${expected}")
  else()
    message(STATUS "${name}: as expected")
  endif()
endforeach()
