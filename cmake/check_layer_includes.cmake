# Fails when a source of the application includes a header of a layer its
# own layer does not depend on. Run by the build (src/CMakeLists.txt) with
#   -DTABLE=<layers.txt> -DSOURCE_DIR=<src>
# The table has two lines per layer: "layer;<name>;<folders...>" and
# "reach;<name>;<folders it may include from...>".
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${TABLE}" rows)
set(layers "")
foreach(row IN LISTS rows)
  list(GET row 0 kind)
  list(GET row 1 name)
  list(SUBLIST row 2 -1 folders)
  if(kind STREQUAL "layer")
    list(APPEND layers ${name})
    set(dirs_${name} ${folders})
  else()
    set(reach_${name} ${folders})
  endif()
endforeach()

# Every top folder of the application that belongs to some layer; an include
# outside them (Qt, the engine, the standard library) is not ours to judge.
set(known "")
foreach(name IN LISTS layers)
  list(APPEND known ${dirs_${name}})
endforeach()

set(problems "")
foreach(name IN LISTS layers)
  foreach(dir IN LISTS dirs_${name})
    file(GLOB_RECURSE files "${SOURCE_DIR}/${dir}/*.cpp" "${SOURCE_DIR}/${dir}/*.h")
    foreach(file IN LISTS files)
      file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
        string(REGEX MATCH "^[^/]+" top "${header}")
        if(NOT header MATCHES "/" OR NOT top IN_LIST known OR top IN_LIST reach_${name})
          continue()
        endif()
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
        string(APPEND problems "  ${shown} (layer ${name}) includes ${header}\n")
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "A layer includes a layer above it or beside it:\n${problems}"
                      "Move the code to the layer that owns it, or hand it in from above.")
endif()
