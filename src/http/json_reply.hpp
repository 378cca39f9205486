// The one way every API handler answers: a JSON object and a line feed. It sits in the HTTP
// layer so that each subsystem's handlers (uploads, offered files) and the agent's own share it.
#pragma once

#include "http/handler.hpp"
#include "json/value.hpp"

namespace zuvo::http {

// "Content-Type: application/json; charset=utf-8", the status, then the value as compact JSON
// and a line feed. A failure to write the body is ignored: the client has gone.
void jsonOut(ResponseWriter& w, int status, const json::Value& value);

} // namespace zuvo::http
