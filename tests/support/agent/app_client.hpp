// The real agent's app server as the phone's page reaches it: over TLS with the local CA as the
// only trust anchor, HTTP/1.1 or HTTP/2 (by ALPN), the token in the header, one connection kept
// across calls. Adapters let the shared tables of download cases and upload scenarios run
// through it unchanged.
#pragma once

#include "support/agent/agent_process.hpp"
#include "support/agent/download_cases.hpp"
#include "support/agent/upload_scenarios.hpp"
#include "support/curl_client.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::test {

class AppClient {
public:
  // Takes the agent's port, token and CA as they are now: after a restart make a new client.
  AppClient(const AgentProcess& agent, bool http2);

  // A call to the target (path and query) with the token, the CA and the protocol filled in;
  // the caller may set more before performing it.
  HttpCall callTo(const std::string& method, const std::string& target) const;
  HttpReply perform(const HttpCall& call) { return curl_.perform(call); }

  HttpReply get(const std::string& target, std::vector<std::string> headers = {});
  HttpReply post(const std::string& target, const std::string& body);

  bool http2() const { return http2_; }
  const std::string& token() const { return token_; }

private:
  std::string base_, token_, caPath_;
  bool http2_;
  CurlClient curl_;
};

// What curl received, in the shape the download table checks. A HEAD reply has no body.
Reply toReply(const HttpReply& r);

// The upload scenarios' client over real connections.
class AppUploadClient final : public uploads::UploadClient {
public:
  explicit AppUploadClient(AppClient& app) : app_(app) {}
  uploads::Reply post(const std::string& target, const std::string& body) override;

private:
  AppClient& app_;
};

// The state file that a previous run of the agent would have left, holding the token and every
// file of the download table as offered from `folder`, so that the rows' fixed ids are known to
// the agent when it starts.
void writeDownloadState(const AgentWorld& world, const std::string& token,
                        const std::filesystem::path& folder);

// "Name: value", as curl takes request headers.
std::vector<std::string> headerLines(const std::vector<http::Header::Field>& fields);

} // namespace zuvo::test
