# Prints each test that CTest skipped, with the reason the test gave, from
# CTest's JUnit report (ctest --output-junit).  Run with -P and RESULTS, the
# report's path.  A GoogleTest case gives its reason on the line after
# "Skipped"; any other test, in the first line of its output.
if(NOT EXISTS "${RESULTS}")
  return()
endif()
file(READ "${RESULTS}" report)
# CMake lists split at ";" and treat brackets specially: stand them in.
string(REPLACE ";" "@59@" report "${report}")
string(REPLACE "[" "@91@" report "${report}")
string(REPLACE "]" "@93@" report "${report}")
string(REGEX MATCHALL "<testcase name=\"[^\"]*\"[^>]*status=\"notrun\">[^<]*<skipped[^>]*>[^<]*(<system-out>[^<]*</system-out>)?"
       skipped "${report}")
foreach(entry ${skipped})
  string(REGEX REPLACE "^<testcase name=\"([^\"]*)\".*" "\\1" name "${entry}")
  set(output "")
  if(entry MATCHES "<system-out>([^<]*)</system-out>")
    set(output "${CMAKE_MATCH_1}")
  endif()
  if(output MATCHES ": Skipped\n([^\n]+)")
    set(reason "${CMAKE_MATCH_1}")
  elseif(output MATCHES "^([^\n]+)")
    set(reason "${CMAKE_MATCH_1}")
  else()
    set(reason "no reason given")
  endif()
  foreach(var name reason)
    foreach(pair "@59@=;" "@91@=[" "@93@=]" "&lt;=<" "&gt;=>" "&quot;=\""
                 "&apos;='" "&amp;=&")
      string(REGEX REPLACE "=.*" "" from "${pair}")
      string(REGEX REPLACE "^[^=]*=" "" to "${pair}")
      string(REPLACE "${from}" "${to}" ${var} "${${var}}")
    endforeach()
  endforeach()
  message("skipped ${name}: ${reason}")
endforeach()
