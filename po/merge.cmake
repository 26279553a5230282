# Merges the template into every translation.  Run with -P and MSGMERGE,
# PO_DIR and LANGUAGES defined.
foreach(lang ${LANGUAGES})
  execute_process(
    COMMAND ${MSGMERGE} --quiet --update --backup=none
            ${PO_DIR}/${lang}.po ${PO_DIR}/basekit.pot
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msgmerge failed for ${lang}.po")
  endif()
endforeach()
