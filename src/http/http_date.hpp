// The HTTP date form of RFC 9110 (IMF-fixdate): "Mon, 02 Jan 2006 15:04:05 GMT".
#pragma once

#include <chrono>
#include <string>

namespace zuvo::http {

std::string httpDate(std::chrono::system_clock::time_point t);

// The current time in that form, remade at most once a second per thread.
const std::string& httpDateNow();

} // namespace zuvo::http
