// What a handler throws ends its own exchange only: a 500 when nothing of the reply has gone
// out, a cut connection or a reset stream when part of it has; the server logs one line and
// serves the next request, on every wire.
#include "support/engine/engine_fixture.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace zuvo::test {
namespace {

using http::Request;
using http::ResponseWriter;

// Standard error into a file for as long as it lives, for the server's log lines.
class CapturedStderr {
public:
  CapturedStderr() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  ~CapturedStderr() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    std::rewind(file_);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;)
      out.append(buf, n);
    return out;
  }

private:
  void restore() {
    if (saved_ < 0)
      return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

void throwing(ResponseWriter& w, const Request& r) {
  if (r.path == "/throw-first")
    throw std::runtime_error("broken before the reply");
  if (r.path == "/throw-small") {
    w.header().set("X-Half", "done");
    (void)w.write("a small start that never went out");
    throw std::runtime_error("broken after a small write");
  }
  if (r.path == "/throw-midway") {
    (void)w.write(std::string(300 * 1024, 'x'));
    (void)w.flush();
    throw 42; // not even a std::exception
  }
  (void)w.write("fine");
}

class ContainmentTest : public EngineTest {};

TEST_P(ContainmentTest, AHandlerThatThrowsBeforeItsReplyGets500) {
  CapturedStderr log;
  auto s = serve(throwing);
  for (const std::string path : {"/throw-first", "/throw-small"}) {
    const HttpReply r = fetch(call(*s, path + "?token=secret"));
    ASSERT_TRUE(r.ok()) << path << ": " << r.error;
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(r.body, "Internal Server Error\n") << path;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << path;
    EXPECT_FALSE(r.hasHeader("X-Half")) << path;
    EXPECT_EQ(fetch(call(*s, "/next")).body, "fine") << path;
  }
  s.reset();
  const std::string text = log.text();
  EXPECT_EQ(count(text, "http: handler for GET /throw-first failed: broken before the reply"), 1u)
      << text;
  EXPECT_EQ(count(text, "http: handler for GET /throw-small failed: broken after a small write"),
            1u)
      << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << "the query stays out of the log";
}

TEST_P(ContainmentTest, AHandlerThatThrowsMidwayEndsItsExchangeOnly) {
  CapturedStderr log;
  auto s = serve(throwing);
  const HttpReply r = fetch(call(*s, "/throw-midway"));
  EXPECT_FALSE(r.ok()) << "a cut body must not look complete: " << r.status;
  EXPECT_EQ(r.status, 200);
  EXPECT_LE(r.body.size(), 300u * 1024);
  EXPECT_EQ(fetch(call(*s, "/next")).body, "fine");
  s.reset();
  EXPECT_EQ(count(log.text(), "http: handler for GET /throw-midway failed: unknown exception"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Wires, ContainmentTest,
                         ::testing::Values(Wire::Plain, Wire::Tls, Wire::H2), wireName);

} // namespace
} // namespace zuvo::test
