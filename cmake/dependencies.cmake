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
  # vcpkg and other package managers ship a CMake config instead of a .pc file.
  find_package(nghttp2 CONFIG REQUIRED)
  add_library(zuvo_nghttp2 INTERFACE)
  target_link_libraries(zuvo_nghttp2 INTERFACE nghttp2::nghttp2)
endif()
