# Warnings apply to our own code only; third-party headers come in as SYSTEM includes.
add_library(zuvo_warnings INTERFACE)
target_compile_options(zuvo_warnings INTERFACE
  "$<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall;-Wextra;-Wpedantic;-Wshadow;-Wconversion;-Wsign-conversion>"
  "$<$<CXX_COMPILER_ID:MSVC>:/W4;/permissive-;/utf-8>"
  "$<$<BOOL:${ZUVO_WERROR}>:$<IF:$<CXX_COMPILER_ID:MSVC>,/WX,-Werror>>")
