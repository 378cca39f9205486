# Fails when a source folder includes a header of a layer above it or beside it:
# base <- {platform, json} <- http <- {trust, offered, uploads, texts} <- agent. JSON needs
# nothing of the operating system, so it stays beside the platform layer. A folder that is not
# listed here fails too, so a new one gets its place on purpose.
#   cmake -DSOURCE_DIR=<src> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)

set(reach_base base)
set(reach_platform base platform)
set(reach_json base json)
set(reach_http base platform json http)
set(reach_trust base platform json http trust)
set(reach_offered base platform json http offered)
set(reach_uploads base platform json http uploads)
set(reach_texts base platform json http texts)
set(reach_agent base platform json http trust offered uploads texts agent)

file(GLOB_RECURSE files ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.hpp)
set(faults "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
  if(NOT rel MATCHES "/")
    continue()  # files at the top of the tree (none today) belong to no layer
  endif()
  string(REGEX MATCH "^[^/]+" layer "${rel}")
  if(NOT DEFINED reach_${layer})
    string(APPEND faults "  ${rel}: the folder ${layer} has no place among the layers\n")
    continue()
  endif()
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"([^\"/]+)/" _ "${line}")
    set(target ${CMAKE_MATCH_1})
    if(NOT target IN_LIST reach_${layer})
      string(STRIP "${line}" line)
      string(APPEND faults "  ${rel}: ${line} reaches ${target}, which ${layer} may not use\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes across the layers:\n${faults}")
endif()
