# One static library per source folder: zuvo_library(name folder DEPS ... [EXCLUDE files]).
# Sources are the folder's .cpp files. Each library links, by name, the layers below it that it
# uses; cmake/check_layers.cmake fails the build at any include of a layer above or beside.
function(zuvo_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${ARG_EXCLUDE})
  endif()
  list(APPEND sources ${ARG_EXTRA_SOURCES})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE zuvo_warnings)
endfunction()
