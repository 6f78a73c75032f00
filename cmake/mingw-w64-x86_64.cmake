# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads
# flavour, so std::thread and std::mutex work). Programs run under Wine.
#
# Two kinds of build use it:
# - without DORLEMIX_WINDOWS_PREFIX: the storage engine and the platform
#   cores, whose test programs link everything statically;
# - with DORLEMIX_WINDOWS_PREFIX (the folder scripts/build-windows-prefix.sh
#   fills with Qt, QCoro, libsodium and libcurl): the whole client and the
#   prefix's own libraries. Qt's DLLs use the compiler's runtime DLLs, so the
#   programs linked against them do too: a C++ runtime linked twice into one
#   process would let exceptions cross two runtimes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# try_compile projects read this file again; they need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DORLEMIX_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
if(DORLEMIX_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DORLEMIX_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${DORLEMIX_WINDOWS_PREFIX})
  # pkg-config must read the prefix's .pc files only, never the Linux ones.
  set(ENV{PKG_CONFIG_LIBDIR} ${DORLEMIX_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
else()
  # A statically linked program needs none of the compiler's runtime DLLs
  # beside it, so a test .exe runs from the build tree as it is.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets ctest (and anything else CMake launches) run the built programs.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
