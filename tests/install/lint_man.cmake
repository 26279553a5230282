# Fails when groff has anything at all to say about the manual page.  Run
# with -P and GROFF and PAGE defined; without groff (GROFF-NOTFOUND) it
# says so, and the test counts as skipped.
if(NOT GROFF)
  message("groff is not installed (Debian: groff-base)")
  return()
endif()
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                RESULT_VARIABLE result ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE} (${result}):\n${warnings}")
endif()
