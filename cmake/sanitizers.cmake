if(ZUVO_SANITIZE)
  add_compile_options(-fsanitize=${ZUVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZUVO_SANITIZE})
  # GCC warns that the thread sanitizer does not model atomic_thread_fence, which Asio uses in
  # its lock-free paths; with warnings as errors that would stop the build. Only that warning
  # goes, and only in the thread-sanitizer build.
  if(ZUVO_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
endif()
