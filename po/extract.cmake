# Extracts the message template from the sources.  Run with -P and
# XGETTEXT, SOURCE_DIR, SETTINGS_DIR, VERSION, BUGS_ADDRESS, HOLDER and
# OUTPUT defined.  With COMPARE, fails unless COMPARE holds the same
# template, apart from its creation date.
#
# References name the file only, without line numbers, so that an edit
# that moves a message does not make the checked-in template stale.
file(GLOB sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/lib/*.cpp ${SOURCE_DIR}/lib/*.h
     ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
list(SORT sources)
execute_process(
  COMMAND ${XGETTEXT} --from-code=UTF-8 --language=C++
          --keyword=translate --keyword=N_ --add-comments=TRANSLATORS:
          --add-location=file --package-name=runcap
          --package-version=${VERSION}
          --msgid-bugs-address=${BUGS_ADDRESS}
          --copyright-holder=${HOLDER}
          --exclude-file=${SOURCE_DIR}/po/fragments.pot
          --directory=${SOURCE_DIR} --directory=${SETTINGS_DIR}
          --output=${OUTPUT}
          ${sources} build_settings_texts.cpp
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()
file(READ ${OUTPUT} template)
string(REPLACE "# SOME DESCRIPTIVE TITLE.\n"
       "# Message template of runcap and its support library (domain basekit).\n"
       template "${template}")
file(WRITE ${OUTPUT} "${template}")

if(DEFINED COMPARE)
  file(READ ${OUTPUT} fresh)
  file(READ ${COMPARE} kept)
  set(date_line "\"POT-Creation-Date: [^\n]*\n")
  string(REGEX REPLACE "${date_line}" "" fresh "${fresh}")
  string(REGEX REPLACE "${date_line}" "" kept "${kept}")
  if(NOT fresh STREQUAL kept)
    execute_process(COMMAND diff -u ${COMPARE} ${OUTPUT})
    message(FATAL_ERROR
      "po/basekit.pot is out of date: run 'make pot' (then 'make update-po' "
      "and translate what is new)")
  endif()
endif()
