# Prints each test that CTest skipped, with the reason the test gave, from
# CTest's JUnit report (ctest --output-junit).  Run with -P and RESULTS, the
# report's path.  A GoogleTest case gives its reason on the line after
# "Skipped"; any other test, in the first line of its output.
#
# Each <testcase> element is taken whole, whatever it holds besides
# <skipped> and <system-out> and in whatever order: newer CTest writes the
# test's labels and measurements as <properties> between the two.
if(NOT EXISTS "${RESULTS}")
  return()
endif()
file(READ "${RESULTS}" report)
# CMake lists split at ";" and treat brackets specially: stand them in.
string(REPLACE ";" "@59@" report "${report}")
string(REPLACE "[" "@91@" report "${report}")
string(REPLACE "]" "@93@" report "${report}")
# One character that XML text cannot hold ends each test case, so that a
# test case is "<testcase" and whatever follows up to that character.
string(ASCII 1 end)
string(REPLACE "</testcase>" "${end}" report "${report}")
string(REGEX MATCHALL "<testcase[ \t\n][^${end}]*" cases "${report}")
foreach(entry ${cases})
  # The start tag alone says whether the test ran.
  string(REGEX MATCH "^<testcase[^>]*>" start "${entry}")
  if(NOT start MATCHES "[ \t\n]status=\"notrun\"" OR NOT entry MATCHES "<skipped[ \t\n/>]")
    continue()
  endif()
  string(REGEX REPLACE "^.*[ \t\n]name=\"([^\"]*)\".*$" "\\1" name "${start}")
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
