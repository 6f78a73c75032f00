# Runs the timed-wait check over a small tree, once clean (untimed waits,
# the safe wait, a comment that names the timed one) and once with each kind
# of timed wait, and fails unless the check accepts the first and names the
# line of each of the others. Run by CTest with -DCHECK=<check script>
# -DWORK=<scratch folder>.
cmake_minimum_required(VERSION 3.25)
# A folder of this run's own: two runs of one build tree at once must not
# write each other's trees.
string(RANDOM LENGTH 12 run)
set(WORK "${WORK}/${run}")
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/src/net/fetch.cpp"
  "// Unlike waitForFinished(timeout), this one is safe.\n"
  "auto a = qCoro(reply).waitForFinished();\n"
  "auto b = waitForReply(reply, deadline);\n"
  "auto c = qCoro(&watch, &Watch::done);\n")

function(run_check out_result out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/src -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${output}" PARENT_SCOPE)
endfunction()

run_check(result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a clean tree was refused:\n${text}")
endif()

foreach(timed IN ITEMS "qCoro(reply).waitForFinished(env.manifestTimeout)"
                       "qCoro(socket).waitForReadyRead(5000)"
                       "qCoro(dialog, &QDialog::finished, 30s)")
  file(WRITE "${WORK}/src/net/late.h" "#pragma once\nauto wait = ${timed};\n")
  run_check(result text)
  if(result EQUAL 0)
    message(FATAL_ERROR "a timed wait passed: ${timed}")
  endif()
  string(FIND "${text}" "net/late.h: auto wait = ${timed}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the refusal does not name the timed wait ${timed}:\n${text}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
