# Fails when a source of the application waits through one of QCoro's timed
# waits: a `waitFor...(timeout)` of a wrapped object, or a signal awaited
# with a time-out (`qCoro(object, &Class::signal, timeout)`). Those resume a
# freed coroutine when the awaited event and the deadline land in the same
# pass of the event loop; core/network/reply_wait.h has the safe wait.
# Run by the build (src/CMakeLists.txt) with -DSOURCE_DIR=<src>.
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
set(problems "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "waitFor[A-Za-z]*[ \t]*\\(|qCoro[ \t]*\\(")
  foreach(line IN LISTS lines)
    # What a comment says about a wait is no wait.
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "\\.[ \t]*waitFor[A-Za-z]+[ \t]*\\([ \t]*[^) \t]"
       OR code MATCHES "qCoro[ \t]*\\([^()]*,[^()]*,")
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
      string(STRIP "${code}" code)
      string(APPEND problems "  ${shown}: ${code}\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "A QCoro timed wait is used:\n${problems}"
                      "Wait with waitForReply (core/network/reply_wait.h), or without a time-out and a timer of your own.")
endif()
