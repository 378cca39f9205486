// The setup server's three handlers. They read only fields fixed at start-up, so every request
// of one run gets the same page, profile and certificate.
#include "agent/agent.hpp"
#include "http/reply.hpp"
#include "trust/setup_pages.hpp"

namespace zuvo::agent {

void Agent::setupPage(http::ResponseWriter& w, const http::Request& r) {
  // The "/" route takes every path nobody else takes; only these two are the page.
  if (r.path != "/" && r.path != "/iphone-setup")
    return http::notFound(w);
  // The links name the address the phone came in on when it is one of the PC's usable addresses,
  // so a phone that reached the page only there also reaches the app; on any other (127.0.0.1 on
  // the PC, a name) they name the LAN address, which the phone that scans the QR must reach.
  // Android installs the CA certificate instead of the profile, so its steps differ.
  const auto device = trust::setupDeviceFor(r.header.get("User-Agent"));
  const auto page = trust::setupPageHtml(
      trust::setupLinksForHost(r.header.get("Host"), ip, otherIPs, setupPort, httpsPort, token),
      device);
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("Vary", "User-Agent");
  w.writeHeader(200);
  (void)w.write(page);
}

void Agent::mobileConfig(http::ResponseWriter& w, const http::Request&) {
  const auto profile = trust::mobileConfigXml(caDER);
  w.header().set("Content-Type", "application/x-apple-aspen-config");
  w.header().set("Content-Disposition", "attachment; filename=Zuvo-by-Tolvareth.mobileconfig");
  w.writeHeader(200);
  (void)w.write(profile);
}

void Agent::caCER(http::ResponseWriter& w, const http::Request&) {
  w.header().set("Content-Type", "application/x-x509-ca-cert");
  w.header().set("Content-Disposition", "attachment; filename=Zuvo-Tolvareth-CA.cer");
  w.writeHeader(200);
  (void)w.write(caDER);
}

} // namespace zuvo::agent
