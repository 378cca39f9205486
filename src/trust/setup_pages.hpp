// What the setup server gives a phone before it can use the app server: the setup page with the
// QR code of the setup link, the configuration profile that carries the local CA, and the bare
// CA certificate.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::trust {

// The reverse-DNS name of the agent's maker; the profile's identifiers are it followed by
// ".profile" and by ".ca".
inline constexpr std::string_view kProfileIdentifierBase = "com.tolvareth.zuvo";

struct SetupLinks {
  std::string app;   // "https://IP:PORT/?token=TOKEN"
  std::string setup; // "http://IP:PORT/iphone-setup"
  // The setup link on each of the PC's other usable addresses, for a phone that cannot reach IP.
  std::vector<std::string> otherSetups;
};
SetupLinks setupLinks(std::string_view ip, int setupPort, int httpsPort, std::string_view token,
                      std::span<const std::string> otherIPs = {});

// The address the page's links carry for a request whose Host field is `host`: the address the
// phone used, when it is one of the PC's usable addresses (`ip`, the LAN address, or one of
// `otherIPs`); otherwise (a name, any other address, no Host) `ip`. Only a Host that matched one
// of those addresses exactly, with or without a port, is taken, so nothing the client sent goes
// into the page as it stands. The port in the Host does not matter.
std::string_view linkAddressFor(std::string_view host, std::string_view ip,
                                std::span<const std::string> otherIPs);

// The page's links for a request whose Host field is `host`: the app link, the setup link and
// the QR on linkAddressFor, and the setup link on each of the other usable addresses (the LAN
// address first, then `otherIPs` in their order) offered under the QR.
SetupLinks setupLinksForHost(std::string_view host, std::string_view ip,
                             std::span<const std::string> otherIPs, int setupPort, int httpsPort,
                             std::string_view token);

// Bytes in the 8-4-4-4-12 form of a UUID, upper case, third group starting with "4" and fourth
// with "A"; only the first 16 bytes count, fewer are padded with zeros.
std::string uuidLike(std::string_view bytes);

// The certificate payload's UUID: uuidLike of SHA-256(caDER || 0x01), so it follows the whole
// certificate, stays the same for the same CA, and differs from the profile's UUID.
std::string certificatePayloadUUID(std::string_view caDER);

// Which steps the setup page shows: the iPhone installs the configuration profile; Android
// installs the bare CA certificate in its settings, which Chrome then trusts.
enum class SetupDevice { iPhone, android };
SetupDevice setupDeviceFor(std::string_view userAgent);

std::string setupPageHtml(const SetupLinks& links, SetupDevice device = SetupDevice::iPhone);
std::string mobileConfigXml(std::string_view caDER);

} // namespace zuvo::trust
