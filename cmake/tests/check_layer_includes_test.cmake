# Runs the layer include check over a small tree of two layers, once clean
# and once with an include from the lower layer into the upper one, and
# fails unless the check accepts the first and names the wrong include in
# the second. Run by CTest with -DCHECK=<check script> -DWORK=<scratch folder>.
cmake_minimum_required(VERSION 3.25)
# A folder of this run's own: two runs of one build tree at once must not
# write each other's trees.
string(RANDOM LENGTH 12 run)
set(WORK "${WORK}/${run}")
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/src/low/value.h" "#pragma once\n#include \"low/other.h\"\n#include <QString>\n")
file(WRITE "${WORK}/src/low/other.h" "#pragma once\n")
file(WRITE "${WORK}/src/high/screen.cpp" "#include \"high/screen.h\"\n#include \"low/value.h\"\n")
file(WRITE "${WORK}/src/high/screen.h" "#pragma once\n")
file(WRITE "${WORK}/layers.txt" "layer;low;low\nreach;low;low\nlayer;high;high\nreach;high;high;low\n")

function(run_check out_result out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DTABLE=${WORK}/layers.txt -DSOURCE_DIR=${WORK}/src -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${output}" PARENT_SCOPE)
endfunction()

run_check(result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a clean tree was refused:\n${text}")
endif()

file(APPEND "${WORK}/src/low/value.h" "  #  include \"high/screen.h\"\n")
run_check(result text)
if(result EQUAL 0)
  message(FATAL_ERROR "an include from the lower layer into the upper one passed")
endif()
if(NOT text MATCHES "low/value.h \\(layer low\\) includes high/screen.h")
  message(FATAL_ERROR "the refusal does not name the wrong include:\n${text}")
endif()

file(REMOVE_RECURSE "${WORK}")
