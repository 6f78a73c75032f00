# The self-update starts an installer only when its code signature names the
# pinned publisher. A client that users get (the live preset, any optimised
# build) must pin one: with none, any signer the system trusts would do.
# Builds for the demo server and the tests pin their own throw-away names.
#
# dorlemix_check_update_publisher(<publisher> <build type> <required>)
# stops the configuration with a message saying how to set it.
function(dorlemix_check_update_publisher publisher build_type required)
  string(STRIP "${publisher}" publisher)
  if(NOT publisher STREQUAL "")
    return()
  endif()
  if(build_type MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(why "a ${build_type} build")
  elseif(required)
    set(why "this preset")
  else()
    return()
  endif()
  message(FATAL_ERROR
    "DORLEMIX_UPDATE_PUBLISHER is empty, and ${why} needs it: without it the self-update "
    "would start an installer signed by anyone the system trusts. Set it to the subject "
    "name (common name) of the certificate that signs the installers, e.g.\n"
    "  cmake --preset live -DDORLEMIX_UPDATE_PUBLISHER=\"<publisher's name>\"\n"
    "or, for the Windows build script, the environment variable of the same name.")
endfunction()

# Run as a script (the test of this rule): cmake -DPUBLISHER=... -DBUILD_TYPE=...
# -DREQUIRED=ON|OFF -P update_publisher_policy.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  dorlemix_check_update_publisher("${PUBLISHER}" "${BUILD_TYPE}" "${REQUIRED}")
endif()
