# Writes the bash completion: runs the signal-name printer and puts its
# names into the template.  Called at build time with GENERATOR, TEMPLATE
# and OUTPUT defined.
execute_process(COMMAND ${GENERATOR}
                OUTPUT_VARIABLE words
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${result}")
endif()
string(STRIP "${words}" words)
string(REPLACE "\n" " " RUNCAP_SIGNAL_WORDS "${words}")
if(RUNCAP_SIGNAL_WORDS STREQUAL "")
  message(FATAL_ERROR "${GENERATOR} printed no signal names")
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
