#pragma once

#include "http/handler.hpp"
#include "http/json.hpp"

namespace zuvo {

// Every API reply: "Content-Type: application/json; charset=utf-8", the status, then the value
// as compact JSON and a line feed. A failure to write the body is ignored.
void jsonOut(http::ResponseWriter& w, int status, const json::Value& value);

}  // namespace zuvo
