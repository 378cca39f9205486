if(ZUVO_SANITIZE)
  add_compile_options(-fsanitize=${ZUVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZUVO_SANITIZE})
endif()
