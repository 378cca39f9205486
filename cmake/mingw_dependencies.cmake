# The dependencies of the Windows build cross-compiled on Debian (scripts/build-windows-deps.sh):
# OpenSSL and nghttp2 built static for mingw-w64 into ZUVO_WINDOWS_DEPS, Boost from the build
# machine's own headers, Boost.JSON compiled in from its header-only form.
list(PREPEND CMAKE_FIND_ROOT_PATH ${ZUVO_WINDOWS_DEPS})
# A new version of a dependency lands in a new folder: what was found in the old one goes.
if(NOT "${ZUVO_WINDOWS_DEPS}" STREQUAL "${ZUVO_WINDOWS_DEPS_SEARCHED}")
  foreach(var OPENSSL_INCLUDE_DIR OPENSSL_SSL_LIBRARY OPENSSL_CRYPTO_LIBRARY SSL_EAY
              LIB_EAY NGHTTP2_INCLUDE_DIR NGHTTP2_LIBRARY)
    unset(${var} CACHE)
  endforeach()
  set(ZUVO_WINDOWS_DEPS_SEARCHED "${ZUVO_WINDOWS_DEPS}" CACHE INTERNAL "")
endif()

set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
# A static libcrypto calls into the Windows socket, certificate-store and random-number APIs.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)

find_path(NGHTTP2_INCLUDE_DIR nghttp2/nghttp2.h REQUIRED)
find_library(NGHTTP2_LIBRARY NAMES libnghttp2.a REQUIRED)
add_library(zuvo_nghttp2 INTERFACE)
target_include_directories(zuvo_nghttp2 SYSTEM INTERFACE ${NGHTTP2_INCLUDE_DIR})
target_link_libraries(zuvo_nghttp2 INTERFACE ${NGHTTP2_LIBRARY})
# Without it the header declares every function as imported from a DLL.
target_compile_definitions(zuvo_nghttp2 INTERFACE NGHTTP2_STATICLIB)

# Only the boost folder of the build machine's include folder: the whole folder would put its C
# library headers in front of mingw-w64's own.
find_path(ZUVO_BOOST_INCLUDE_DIR boost/version.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(STRINGS ${ZUVO_BOOST_INCLUDE_DIR}/boost/version.hpp boost_version_line
     REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE "^#define BOOST_VERSION ([0-9]+).*" "\\1" boost_version "${boost_version_line}")
if(boost_version LESS 108100)
  message(FATAL_ERROR "Boost 1.81 or later is needed; ${ZUVO_BOOST_INCLUDE_DIR} has ${boost_version}")
endif()
set(boost_only ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boost_only})
file(CREATE_LINK ${ZUVO_BOOST_INCLUDE_DIR}/boost ${boost_only}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${boost_only}
                      INTERFACE_COMPILE_DEFINITIONS BOOST_ALL_NO_LIB)

add_library(zuvo_boost_json STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_json_header_only.cpp)
target_link_libraries(zuvo_boost_json PUBLIC Boost::headers)
add_library(Boost::json ALIAS zuvo_boost_json)
