# Small Windows console programs that run under Wine beside what is tested or measured, such as
# the stand-in for the Windows programs that the agent starts. Each is one C++ file with a
# Unicode entry (wmain), built static with mingw-w64 and the project's warnings into
# <current binary folder>/<target>.exe:
#
#   zuvo_windows_program(<target> <source> [LIBS <Windows library>...])
#
# The Windows cross-build makes it an ordinary executable. A Linux build has no Windows compiler
# of its own, so it calls mingw-w64 through a custom command: the .exe's tests and the benchmarks
# then run the very program that the platform tests run. There it is built only when asked for
# (a dependency of the .exe's tests, or bench/run.sh building the target), so that the Linux
# builds that run no Windows program spend nothing on it. Either way the target's ZUVO_EXE
# property holds the .exe's path.
if(NOT WIN32)
  find_program(ZUVO_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
endif()

function(zuvo_windows_program target source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${target}.exe)
  if(WIN32)
    add_executable(${target} ${source})
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE)
    target_link_options(${target} PRIVATE -municode)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} zuvo_warnings)
  else()
    if(NOT ZUVO_MINGW_CXX)
      message(FATAL_ERROR "${target} is built with mingw-w64 (Debian: apt-get install g++-mingw-w64-x86-64)")
    endif()
    set(werror "")
    if(ZUVO_WERROR)
      set(werror -Werror)
    endif()
    list(TRANSFORM ARG_LIBS PREPEND -l)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    add_custom_command(OUTPUT ${exe}
      COMMAND ${ZUVO_MINGW_CXX} -std=c++23 -O2 ${ZUVO_GCC_WARNINGS} ${werror}
              -DUNICODE -D_UNICODE -municode -static -MD -MF ${exe}.d -o ${exe} ${source} ${ARG_LIBS}
      DEPENDS ${source}
      DEPFILE ${exe}.d
      COMMENT "Building the Windows program ${target}.exe with mingw-w64" VERBATIM COMMAND_EXPAND_LISTS)
    add_custom_target(${target} DEPENDS ${exe})
  endif()
  set_target_properties(${target} PROPERTIES ZUVO_EXE ${exe})
endfunction()
