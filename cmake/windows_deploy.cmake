# Fills a folder with the Windows client and everything it loads: the
# program, Qt's plugins it needs, and every DLL those import that is not the
# system's, found by reading their import tables (objdump), so the folder
# runs on a machine that has nothing else installed.
#
# cmake -DPROGRAM=<dorlemix.exe> -DPREFIX=<Windows prefix> -DDEST=<folder>
#       -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DRUNTIME_DIRS=<dirs;of;compiler DLLs>
#       -P windows_deploy.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var PROGRAM PREFIX DEST OBJDUMP RUNTIME_DIRS)
  if(NOT ${var})
    message(FATAL_ERROR "windows_deploy: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
file(COPY "${PROGRAM}" DESTINATION "${DEST}")

# Qt's plugins, by kind: the window system, the native style, pictures of
# products (JPEG, GIF, icons, SVG), SVG icons and TLS through Schannel.
set(plugins
  platforms/qwindows.dll
  styles/qwindowsvistastyle.dll
  imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qico.dll imageformats/qsvg.dll
  iconengines/qsvgicon.dll
  tls/qschannelbackend.dll)
# A connectivity backend, where Qt could build one.
file(GLOB network_information RELATIVE "${PREFIX}/plugins" "${PREFIX}/plugins/networkinformation/*.dll")
list(APPEND plugins ${network_information})

set(queue "${DEST}/${PROGRAM_NAME}")
get_filename_component(program_name "${PROGRAM}" NAME)
set(queue "${DEST}/${program_name}")
foreach(plugin IN LISTS plugins)
  if(NOT EXISTS "${PREFIX}/plugins/${plugin}")
    message(FATAL_ERROR "windows_deploy: the prefix has no plugin ${plugin}")
  endif()
  get_filename_component(kind "${plugin}" DIRECTORY)
  file(COPY "${PREFIX}/plugins/${plugin}" DESTINATION "${DEST}/${kind}")
  list(APPEND queue "${DEST}/${plugin}")
endforeach()

set(search "${PREFIX}/bin" ${RUNTIME_DIRS})
set(copied "")
while(queue)
  list(POP_FRONT queue file)
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "windows_deploy: cannot read the imports of ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(line IN LISTS imports)
    string(REGEX REPLACE "DLL Name: " "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" key)
    if(key IN_LIST copied)
      continue()
    endif()
    set(found "")
    foreach(dir IN LISTS search)
      file(GLOB match "${dir}/${dll}")
      if(NOT match)
        # Import tables are case-blind on Windows.
        file(GLOB candidates "${dir}/*.dll")
        foreach(candidate IN LISTS candidates)
          get_filename_component(name "${candidate}" NAME)
          string(TOLOWER "${name}" lower)
          if(lower STREQUAL key)
            set(match "${candidate}")
            break()
          endif()
        endforeach()
      endif()
      if(match)
        set(found "${match}")
        break()
      endif()
    endforeach()
    list(APPEND copied "${key}")
    if(found)
      file(COPY "${found}" DESTINATION "${DEST}")
      get_filename_component(name "${found}" NAME)
      list(APPEND queue "${DEST}/${name}")
    endif()
    # Anything else is the system's own (kernel32, user32, crypt32, ...).
  endforeach()
endwhile()

# Qt finds its plugins beside the program without a qt.conf; one written
# here keeps a Qt installed elsewhere on the machine from being searched.
file(WRITE "${DEST}/qt.conf" "[Paths]\nPrefix = .\nPlugins = .\n")
