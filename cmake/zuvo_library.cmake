# One static library per source folder: zuvo_library(name folder DEPS ...). Sources are the
# folder's .cpp files; a stray include of another layer fails because its target is not linked.
function(zuvo_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  list(APPEND sources ${ARG_EXTRA_SOURCES})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE zuvo_warnings)
endfunction()
