/*
 * Builds calls that carry the token and the CA, sends them through one curl client and reshapes
 * the replies for the shared download table and upload scenarios. Calls start in callTo; get adds
 * headers, post adds a body, and both end in perform. writeDownloadState stands apart: it writes
 * the agent's state file, so it has to run before the agent starts.
 */
#include "support/agent/app_client.hpp"

#include "json/write.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

namespace zuvo::test {

AppClient::AppClient(const AgentProcess& agent, bool http2)
    : base_(agent.appURL("")), token_(agent.token()), caPath_(agent.caPath()), http2_(http2) {}

HttpCall AppClient::callTo(const std::string& method, const std::string& target) const {
  HttpCall call;
  call.method = method;
  call.url = base_ + target;
  call.caPath = caPath_;
  call.http2 = http2_;
  call.headers = {"X-Zuvo-Token: " + token_};
  return call;
}

HttpReply AppClient::get(const std::string& target, std::vector<std::string> headers) {
  HttpCall call = callTo("GET", target);
  call.headers.insert(call.headers.end(), headers.begin(), headers.end());
  return perform(call);
}

HttpReply AppClient::post(const std::string& target, const std::string& body) {
  HttpCall call = callTo("POST", target);
  call.body = body;
  // For curl, a header name with nothing after its colon means that this header is not sent at
  // all.
  call.headers.push_back("Expect:"); // the page's fetch never waits for 100 Continue
  return perform(call);
}

Reply toReply(const HttpReply& r) {
  Reply out;
  out.status = static_cast<int>(r.status);
  for (const auto& [name, value] : r.headers)
    out.header.add(name, value);
  out.body = r.body;
  return out;
}

uploads::Reply AppUploadClient::post(const std::string& target, const std::string& body) {
  const HttpReply r = app_.post(target, body);
  EXPECT_TRUE(r.ok()) << target << ": " << r.error;
  // Without this check a client that asked for HTTP/2 but was given HTTP/1.1 could still pass the
  // scenarios, which would then say nothing about HTTP/2.
  EXPECT_EQ(r.protoMajor, app_.http2() ? 2 : 1) << target;
  return {static_cast<int>(r.status), r.header("Content-Type"), r.body};
}

void writeDownloadState(const AgentWorld& world, const std::string& token,
                        const std::filesystem::path& folder) {
  json::List files;
  for (const auto& f : downloadFiles())
    files.push_back(json::Record{{"id", f.id},
                                 {"name", f.name},
                                 {"path", platform::pathToUtf8(downloadPath(folder, f))},
                                 {"size", static_cast<std::int64_t>(f.content.size())},
                                 {"modified", f.modUnix},
                                 {"type", f.type}});
  ASSERT_TRUE(platform::createDirectories(world.dataDir()));
  // The file holds the token, hence 0600. A failed ASSERT leaves only this function, so a caller
  // that must not go on has to look for the fatal failure itself.
  ASSERT_TRUE(platform::writeWholeFile(
      world.dataDir() / "state.json",
      json::indented(json::Record{{"token", token}, {"files", std::move(files)}}), 0600));
}

std::vector<std::string> headerLines(const std::vector<http::Header::Field>& fields) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : fields)
    lines.push_back(name + ": " + value);
  return lines;
}

} // namespace zuvo::test
