// Boost.JSON's library code, compiled once into the build that has no Boost.JSON library to
// link (the Windows cross-build on Debian).
#include <boost/json/src.hpp>
