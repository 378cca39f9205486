# Boost 1.81 (Asio, Beast, JSON), OpenSSL 3, nghttp2. Only the http engine sees Asio, Beast and
# nghttp2; everything else reaches them through its interfaces.
find_package(Threads REQUIRED)
if(ZUVO_PLATFORM_ONLY)
  return()
endif()
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json)

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(NGHTTP2 IMPORTED_TARGET libnghttp2)
endif()
if(TARGET PkgConfig::NGHTTP2)
  add_library(zuvo_nghttp2 INTERFACE)
  target_link_libraries(zuvo_nghttp2 INTERFACE PkgConfig::NGHTTP2)
else()
  # Without pkg-config (a vcpkg build on Windows): the header and the library by name. A static
  # nghttp2 must be told so, or its header declares every function as imported from a DLL.
  find_path(NGHTTP2_INCLUDE_DIR nghttp2/nghttp2.h REQUIRED)
  find_library(NGHTTP2_LIBRARY NAMES nghttp2 nghttp2_static REQUIRED)
  add_library(zuvo_nghttp2 INTERFACE)
  target_include_directories(zuvo_nghttp2 INTERFACE ${NGHTTP2_INCLUDE_DIR})
  target_link_libraries(zuvo_nghttp2 INTERFACE ${NGHTTP2_LIBRARY})
  if(VCPKG_TARGET_TRIPLET MATCHES "-static$")
    target_compile_definitions(zuvo_nghttp2 INTERFACE NGHTTP2_STATICLIB)
  endif()
endif()
