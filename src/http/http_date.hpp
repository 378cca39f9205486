// HTTP dates (Last-Modified, If-Modified-Since, ...) to and from Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::http {

// "Sun, 06 Nov 1994 08:49:37 GMT": always UTC, whole seconds.
std::string formatHttpDate(std::int64_t unixSeconds);

// Reads the three forms that HTTP recipients accept: the one above, the obsolete RFC 850 form
// "Sunday, 06-Nov-94 08:49:37 GMT" and C's asctime form "Sun Nov  6 08:49:37 1994". Names of
// days and months compare without case; the weekday is not checked against the date. nullopt
// for anything else, including impossible dates such as 31 April.
std::optional<std::int64_t> parseHttpDate(std::string_view s);

// The current time in that form, remade at most once a second per thread (the Date header).
const std::string& httpDateNow();

} // namespace zuvo::http
