/*
 * Turns an HttpCall into libcurl options, runs the transfer and gathers the outcome in an
 * HttpReply. During perform() libcurl calls back for each header line, each piece of the body
 * received and each buffer of a generated body to send; all three reach the call and its reply
 * through one Transfer on perform()'s stack. Options are set afresh for each call, while the
 * handle and its open connections last as long as the client.
 */
#include "support/curl_client.hpp"

#include "http/header.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace zuvo::test {

namespace {

// Borrows the call and the reply, so it is valid only while perform() runs. `sent` is the offset
// of the next generated byte.
struct Transfer {
  const HttpCall* call;
  HttpReply* reply;
  std::int64_t sent = 0;
};

std::size_t onWrite(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  const std::string_view piece(data, len);
  // The pattern goes on across pieces, so bodyBytes must still be the count before this piece. If
  // the first piece had 10 bytes, the second starts at offset 10 and its byte 13 is offset 23, 'a'
  // again.
  if (t.call->checkPattern)
    for (std::size_t i = 0; i < len && t.reply->patternOk; ++i)
      if (piece[i] != patternByte(t.reply->bodyBytes + static_cast<std::int64_t>(i)))
        t.reply->patternOk = false;
  t.reply->bodyBytes += static_cast<std::int64_t>(len);
  if (t.call->keepBody)
    t.reply->body.append(piece);
  // Asked last, so a piece that makes the caller stop is already counted and kept. Returning fewer
  // bytes than were given makes libcurl abort with a write error.
  if (t.call->onBody && !t.call->onBody(piece))
    return 0;
  return len;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto& r = *static_cast<Transfer*>(user)->reply;
  std::string line(data, size * n);
  // The line arrives with its line ending. The blank line that closes a head becomes empty here
  // and matches neither branch below.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    r.statusLines.push_back(line);
    r.headers.clear(); // a later head (after 100 Continue) replaces an earlier one
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    auto value = line.substr(colon + 1);
    // For an empty value or one of spaces only, the search gives npos and the erase leaves "".
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  return size * n;
}

std::size_t onRead(char* buf, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::int64_t total = *t.call->generatedBody;
  const auto room = static_cast<std::int64_t>(size * n);
  // With 100000 bytes to send and room for 65536, the calls give 65536, then 34464, then 0, which
  // tells libcurl that the body is over.
  const std::int64_t take = std::min(room, total - t.sent);
  for (std::int64_t i = 0; i < take; ++i)
    buf[i] = patternByte(t.sent + i);
  t.sent += take;
  return static_cast<std::size_t>(take);
}

} // namespace

// Gives the first match when a header is repeated. An empty header looks the same as an absent
// one; hasHeader() tells them apart.
std::string HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (http::equalsIgnoreCase(k, name))
      return v;
  return {};
}

bool HttpReply::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& f) { return http::equalsIgnoreCase(f.first, name); });
}

CurlClient::CurlClient() : handle_(curl_easy_init()) {}
CurlClient::~CurlClient() {
  curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpReply CurlClient::perform(const HttpCall& call) {
  CURL* c = static_cast<CURL*>(handle_);
  // Clears the options of the last call, such as HEAD's missing body, but keeps live connections,
  // which is what lets the next call reuse one.
  curl_easy_reset(c);
  HttpReply reply;
  Transfer t{&call, &reply};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for timeouts, which don't mix with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, call.timeoutMs);
  curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS, call.expect100TimeoutMs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // The first flag set wins, in this order. 2TLS stays with HTTP/1.1 on plain http.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION,
                   call.http10       ? CURL_HTTP_VERSION_1_0
                   : call.h2cUpgrade ? CURL_HTTP_VERSION_2_0
                   : call.http2      ? CURL_HTTP_VERSION_2TLS
                                     : CURL_HTTP_VERSION_1_1);
  if (!call.caPath.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, call.caPath.c_str());
  // HEAD needs NOBODY: a custom method changes only the word sent, and libcurl would wait for a
  // body that never comes.
  if (call.method == "HEAD")
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  else if (call.method != "GET")
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  if (call.body) {
    // libcurl doesn't copy these bytes, so the call must outlive the transfer. The explicit size
    // lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
  } else if (call.generatedBody) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    // -1 means the size isn't known in advance.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(call.chunkedUpload ? -1 : *call.generatedBody));
  }
  curl_slist* list = nullptr;
  for (const auto& h : call.headers)
    list = curl_slist_append(list, h.c_str());
  if (call.chunkedUpload)
    list = curl_slist_append(list, "Transfer-Encoding: chunked");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  const CURLcode rc = curl_easy_perform(c);
  reply.curlCode = static_cast<int>(rc);
  // The buffer is filled only when libcurl has details to give; otherwise the general text for the
  // code is used.
  reply.error = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &reply.newConnections);
  long version = 0;
  curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version);
  // Version 0 means that none could be determined, as when no response came.
  reply.protoMajor = version == CURL_HTTP_VERSION_2_0 ? 2 : version == 0 ? 0 : 1;
  // The handle outlives the list, so it must let go of it before it is freed.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  return reply;
}

// Uses a new client each time, so no connection is shared between calls.
HttpReply fetch(const HttpCall& call) {
  CurlClient client;
  return client.perform(call);
}

} // namespace zuvo::test
