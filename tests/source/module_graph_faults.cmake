# The module-graph check must catch each kind of fault: every case below
# copies lib/, src/ and the generated-header templates into a scratch tree
# below TMPDIR, puts one fault in, and expects module_graph.cmake to fail on
# that copy with the message the case names.  The copy without a fault must
# pass.  Run with -P and SOURCE_DIR and CHECK (the path of
# module_graph.cmake).
cmake_minimum_required(VERSION 3.20)
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
string(RANDOM LENGTH 8 suffix)
set(scratch "$ENV{TMPDIR}/module_graph_faults.${suffix}")
set(failures "")

function(fresh_copy)
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}/cmake")
  file(COPY "${SOURCE_DIR}/lib" "${SOURCE_DIR}/src" DESTINATION "${scratch}")
  file(GLOB templates "${SOURCE_DIR}/cmake/*.h.in")
  file(COPY ${templates} DESTINATION "${scratch}/cmake")
endfunction()

function(check result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${scratch} ${ARGN}
                          -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${status} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

# fault(DESCRIPTION EXPECTED-MESSAGE-REGEX [APPEND|WRITE file text]...
#       [REPLACE file old new]...): the texts hold no semicolon, which
# would split them.
function(fault description expected)
  fresh_copy()
  set(edits ${ARGN})
  while(edits)
    list(POP_FRONT edits how file)
    set(path "${scratch}/${file}")
    if(how STREQUAL "REPLACE")
      list(POP_FRONT edits old new)
      file(READ "${path}" text)
      string(FIND "${text}" "${old}" at)
      if(at EQUAL -1)
        string(APPEND failures "${description}: \"${old}\" is not in ${file}\n")
        set(failures "${failures}" PARENT_SCOPE)
        return()
      endif()
      string(REPLACE "${old}" "${new}" text "${text}")
      file(WRITE "${path}" "${text}")
    else()
      list(POP_FRONT edits text)
      file(${how} "${path}" "${text}")
    endif()
  endwhile()
  check(status output)
  if(status EQUAL 0 OR NOT output MATCHES "${expected}")
    string(APPEND failures "${description}: expected a failure saying "
           "\"${expected}\", got (${status}):\n${output}\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

fresh_copy()
check(status output)
if(NOT status EQUAL 0)
  string(APPEND failures "the copy without a fault fails:\n${output}\n")
endif()

fault("a module uses one its line does not name"
  "lib/duration.cpp includes signal_names.h, but lib/modules.txt does not let duration use signal_names"
  APPEND lib/duration.cpp "#include \"signal_names.h\"\n")
fault("the same through an angle-bracket include"
  "lib/alloc.cpp includes quote.h, but lib/modules.txt does not let alloc use quote"
  APPEND lib/alloc.cpp "#include <quote.h>\n")
fault("lib/ includes src/ by a path"
  "lib/quote_slots.cpp includes src/supervise.h: nothing in lib/ may include src/"
  APPEND lib/quote_slots.cpp "#include \"../src/supervise.h\"\n")
fault("lib/ includes src/ by name"
  "lib/alloc.cpp includes src/supervise.h: nothing in lib/ may include src/"
  APPEND lib/alloc.cpp "#include \"supervise.h\"\n")
fault("an include of no known header"
  "lib/output_check.cpp includes \"nowhere.h\", which is neither"
  APPEND lib/output_check.cpp "#include \"nowhere.h\"\n")
fault("the table names a use that no file has"
  "lets alloc use program_name, but no file of alloc includes it"
  REPLACE lib/modules.txt "\nalloc:          diagnostic i18n\n"
          "\nalloc:          diagnostic i18n program_name\n")
fault("a use of a module listed above, a cycle"
  "locale_setup uses alloc, which is not listed below it"
  REPLACE lib/modules.txt "\nlocale_setup:\n" "\nlocale_setup:   alloc\n"
  APPEND lib/locale_setup.cpp "#include \"alloc.h\"\n")
fault("a file named after no module"
  "lib/stray.cpp belongs to no module of lib/modules.txt"
  WRITE lib/stray.cpp "// Belongs nowhere.\n")
fault("a table of rows named after no module"
  "lib/stray.def belongs to no module of lib/modules.txt"
  WRITE lib/stray.def "// Belongs nowhere.\n")
fault("a table of rows whose rows include a header its module may not use"
  "lib/signal_names.def includes usage.h, but lib/modules.txt does not let signal_names use usage"
  APPEND lib/signal_names.def "#include \"usage.h\"\n")
fault("a header without a line in the table"
  "lib/extra.h belongs to no module of lib/modules.txt"
  WRITE lib/extra.h "#pragma once\n")
fault("a line of the table without files"
  "lib/modules.txt: gone has no files"
  APPEND lib/modules.txt "gone:\n")

file(REMOVE_RECURSE "${scratch}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
