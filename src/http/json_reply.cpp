/*
 * Sets the content type before writeHeader, then writes the serialized value as the body.
 */
#include "http/json_reply.hpp"

#include "json/write.hpp"

namespace zuvo::http {

void jsonOut(ResponseWriter& w, int status, const json::Value& value) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  (void)w.write(json::replyBody(value));
}

} // namespace zuvo::http
