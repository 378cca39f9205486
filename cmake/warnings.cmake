# Warnings apply to our own code only; third-party headers come in as SYSTEM includes. GCC's set
# is named, for the Windows programs that a Linux build compiles outside a target
# (cmake/windows_programs.cmake).
set(ZUVO_GCC_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
add_library(zuvo_warnings INTERFACE)
target_compile_options(zuvo_warnings INTERFACE
  "$<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:${ZUVO_GCC_WARNINGS}>"
  "$<$<CXX_COMPILER_ID:MSVC>:/W4;/permissive-;/utf-8>"
  "$<$<BOOL:${ZUVO_WERROR}>:$<IF:$<CXX_COMPILER_ID:MSVC>,/WX,-Werror>>")

# GCC 12 at -O3 reports -Wrestrict inside libstdc++'s own std::string code for plain
# `"literal" + std::string(...)` (GCC bug 105329, fixed in GCC 13); it is noise, not our fault.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(zuvo_warnings INTERFACE -Wno-restrict)
endif()
