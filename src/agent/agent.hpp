// The one record of the running agent, shared by every handler. Every field but `files` and
// `texts` is written during start-up, before either server accepts a connection, and only read
// afterwards; `files` is guarded by `mu`, `texts` by a lock of its own.
#pragma once

#include "base/result.hpp"
#include "http/handler.hpp"
#include "http/mem_fs.hpp"
#include "offered/send_file.hpp"
#include "texts/text_store.hpp"
#include "trust/ca.hpp"

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace zuvo::agent {

struct Agent {
  mutable std::shared_mutex mu;      // guards `files`, and nothing else
  std::filesystem::path dataDir;     // the agent's own files: state, CA, server certificate
  std::filesystem::path recvDir;     // finished uploads land here
  std::filesystem::path partialDir;  // unfinished uploads
  std::filesystem::path statePath;   // dataDir / "state.json"
  std::string ip;                    // the LAN address, dotted decimal; never empty
  std::vector<std::string> otherIPs; // the PC's other usable private addresses, likeliest first
  std::string token;                 // the access token, 36 lower-case hex digits
  offered::Registry files;           // the offered files by id
  texts::TextStore texts;            // the texts and links, with a lock of their own
  trust::ossl::Cert caCert;          // the local CA's root, which the phone and the PC trust
  std::string caDER;                 // the root's DER, in the profile and the CA download
  trust::IssuingCA issuingCA;        // signs the server certificate; the only CA key held
  std::string tlsCertPath;           // the app server's certificate chain and key (PEM)
  std::string tlsKeyPath;
  int setupPort = 0;
  int httpsPort = 0;
  http::MemFS webFS; // the browser files compiled into the agent

  // Start-up steps.
  void loadState();
  void saveState() const;
  Result<void> ensureCA();
  void trustLocalCA() const;
  Result<void> ensureServerCert();
  // Removes uploads left unfinished for more than a week and logs one line when it removed any.
  void removeAbandonedUploads() const;

  // The token gate: the token travels in the "X-Zuvo-Token" header, the "token" query parameter
  // or the "zuvo_token" cookie, looked at in that order; the first place that holds a value
  // decides.
  bool tokenOK(const http::Request& r) const;
  http::Handler requireToken(http::Handler next) const;

  // Handlers: each takes the response being written and the request.
  using Op = void (Agent::*)(http::ResponseWriter&, const http::Request&);
  void status(http::ResponseWriter& w, const http::Request& r);
  void serveWeb(http::ResponseWriter& w, const http::Request& r);
  void manifest(http::ResponseWriter& w, const http::Request& r);
  void serviceWorker(http::ResponseWriter& w, const http::Request& r);
  void staticFiles(http::ResponseWriter& w, const http::Request& r);
  // Setup server.
  void setupPage(http::ResponseWriter& w, const http::Request& r);
  void mobileConfig(http::ResponseWriter& w, const http::Request& r);
  void caCER(http::ResponseWriter& w, const http::Request& r);
  // Offered files.
  void listFiles(http::ResponseWriter& w, const http::Request& r);
  void pickFiles(http::ResponseWriter& w, const http::Request& r);
  void removeFile(http::ResponseWriter& w, const http::Request& r);
  void downloadFile(http::ResponseWriter& w, const http::Request& r);
  // Uploads.
  void uploadStart(http::ResponseWriter& w, const http::Request& r);
  void uploadStatus(http::ResponseWriter& w, const http::Request& r);
  void uploadChunk(http::ResponseWriter& w, const http::Request& r);
  void uploadFinish(http::ResponseWriter& w, const http::Request& r);
  void openReceived(http::ResponseWriter& w, const http::Request& r);
  // Texts and links.
  void listOrAddTexts(http::ResponseWriter& w, const http::Request& r);
  void removeText(http::ResponseWriter& w, const http::Request& r);
};

// Makes the folders, chooses the LAN address, takes or makes the token, and loads or makes the
// local CA and the server certificate. The error's text is what the entry point prints.
Result<std::unique_ptr<Agent>> newAgent();

} // namespace zuvo::agent
