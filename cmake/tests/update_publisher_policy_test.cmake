# Runs the update-publisher rule over a table of configurations and fails
# unless it refuses exactly those that would ship a client with no pinned
# publisher. Run by CTest with -DPOLICY=<update_publisher_policy.cmake>.
cmake_minimum_required(VERSION 3.25)

# publisher | build type | required by the preset | refused?
set(cases
  "|Release|OFF|YES"
  "|RelWithDebInfo|OFF|YES"
  "|MinSizeRel|OFF|YES"
  "  |Release|OFF|YES"
  "|Debug|ON|YES"
  "|Debug|OFF|NO"
  "||OFF|NO"
  "ООО Ромашка|Release|ON|NO"
  "ООО Ромашка|Debug|ON|NO")
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 publisher)
  list(GET fields 1 build_type)
  list(GET fields 2 required)
  list(GET fields 3 refused)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DPUBLISHER=${publisher}" "-DBUILD_TYPE=${build_type}"
                          "-DREQUIRED=${required}" -P ${POLICY}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(refused AND result EQUAL 0)
    message(SEND_ERROR "accepted with no publisher: '${row}'")
  elseif(NOT refused AND NOT result EQUAL 0)
    message(SEND_ERROR "refused: '${row}':\n${output}")
  elseif(refused AND NOT output MATCHES "DORLEMIX_UPDATE_PUBLISHER=")
    message(SEND_ERROR "the refusal does not say how to set the publisher: '${row}':\n${output}")
  endif()
endforeach()
