/*
 * Builds the texts a phone needs to get connected: the links, the setup page and the configuration
 * profile that carries the CA. For a request, setupLinksForHost picks the address to show from the
 * Host field and passes the remaining ones to setupLinks; setupPageHtml then renders those links
 * with the steps for the device that setupDeviceFor reads from the user agent. mobileConfigXml
 * works apart from this, from the CA's DER bytes alone. The functions keep no state, and each
 * result is a string or struct of its own, except that linkAddressFor returns a view into its
 * caller's addresses.
 */
#include "trust/setup_pages.hpp"

#include "base/hex.hpp"
#include "trust/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace zuvo::trust {
namespace {

// A double-quoted string literal for the page's script: backslashes and quotes escaped, control
// characters as escapes. The links hold none of these, but the literal stays sound if they did.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Unsigned, because a plain char may be negative: UTF-8 bytes from 0x80 up would then pass the
    // test for control characters and give negative indexes into the digit table.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      // A line feed, 0x0A, becomes \x0a: the high four bits give the first digit, the low four the
      // second. Always writing two digits matters, since \x in JavaScript takes exactly two.
      out += "\\x";
      out += hex::kLowerDigits[u >> 4];
      out += hex::kLowerDigits[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The whole style sheet, placed inside the page's style element by setupPageHtml. The width of #qr
// equals the 210 that the page's script passes to ZuvoQR, so change the two together.
constexpr std::string_view kStyle =
    "*{box-sizing:border-box}"
    "body{margin:0;font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;"
    "background:linear-gradient(145deg,#edf5ff,#f7f2ff);color:#16213b;min-height:100vh}"
    "main{width:min(760px,calc(100% - 28px));margin:28px auto}"
    ".brand{display:flex;gap:12px;align-items:center;margin-bottom:18px}"
    ".brand b{width:46px;height:46px;border-radius:14px;"
    "background:linear-gradient(135deg,#6670ff,#52c8ff);display:grid;place-items:center;"
    "color:#fff;font-size:24px}"
    ".brand span{display:flex;flex-direction:column}"
    ".brand strong{font-size:22px}"
    ".brand small{color:#71809d}"
    "section{background:rgba(255,255,255,.76);-webkit-backdrop-filter:blur(18px);"
    "backdrop-filter:blur(18px);border:1px solid rgba(255,255,255,.9);border-radius:28px;"
    "padding:28px;box-shadow:0 24px 70px rgba(45,65,110,.12)}"
    "h1{font-size:42px;letter-spacing:-.04em;margin:0 0 10px}"
    "p{color:#657493;line-height:1.55}"
    ".steps{display:grid;gap:10px;margin:22px 0}"
    ".steps div{display:flex;gap:12px;align-items:flex-start;background:#fff;"
    "border:1px solid #e5e9f2;border-radius:16px;padding:13px}"
    ".steps b{height:28px;min-width:28px;border-radius:9px;background:#eef0ff;display:grid;"
    "place-items:center;color:#5862ff}"
    ".steps span{line-height:1.4}"
    ".actions{display:flex;flex-wrap:wrap;gap:10px}"
    ".actions a{padding:12px 16px;border-radius:13px;text-decoration:none;font-weight:800}"
    ".primary{background:#5961ff;color:#fff}"
    ".secondary{background:#fff;color:#33405b;border:1px solid #dce2ed}"
    "#qr{width:210px;margin:20px auto 10px}"
    "code{display:block;text-align:center;font-size:12px;color:#66718b;word-break:break-all}"
    ".other{margin-top:18px;text-align:center;font-size:13px}"
    ".other p{margin:0 0 6px}"
    ".other a{display:block;color:#5862ff;padding:3px 0;word-break:break-all}";

} // namespace

namespace {
// Makes the main setup link and the alternative ones alike, so that they differ only in the
// address. It is plain http because a phone opening this page has yet to install the CA. Android
// phones use the same path.
std::string setupLinkOn(std::string_view ip, int setupPort) {
  return "http://" + std::string(ip) + ":" + std::to_string(setupPort) + "/iphone-setup";
}
} // namespace

SetupLinks setupLinks(std::string_view ip, int setupPort, int httpsPort, std::string_view token,
                      std::span<const std::string> otherIPs) {
  // Only the app link carries the token; the setup links, and so the QR code, do without it. The
  // token goes in without percent-encoding, so it must hold only characters that may stand in a
  // query value.
  SetupLinks links{"https://" + std::string(ip) + ":" + std::to_string(httpsPort) +
                       "/?token=" + std::string(token),
                   setupLinkOn(ip, setupPort),
                   {}};
  for (const auto& other : otherIPs)
    links.otherSetups.push_back(setupLinkOn(other, setupPort));
  return links;
}

std::string_view linkAddressFor(std::string_view host, std::string_view ip,
                                std::span<const std::string> otherIPs) {
  // Host is "address" or "address:port", where the port is up to five digits (none at all is
  // allowed too); an IPv6 literal ("[...]") never matches an address of
  // the list, which are all dotted IPv4.
  std::string_view address = host;
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    const auto port = host.substr(colon + 1);
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return ip;
    address = host.substr(0, colon);
  }
  // Returns the list's own string rather than the part of host that equals it. The view lives as
  // long as the caller's addresses do. A host equal to ip needs no test here, as the last return
  // gives ip anyway.
  for (const auto& other : otherIPs)
    if (address == other)
      return other;
  return ip;
}

SetupLinks setupLinksForHost(std::string_view host, std::string_view ip,
                             std::span<const std::string> otherIPs, int setupPort, int httpsPort,
                             std::string_view token) {
  const std::string_view at = linkAddressFor(host, ip, otherIPs);
  std::vector<std::string> offered;
  if (at != ip)
    offered.emplace_back(ip);
  for (const auto& other : otherIPs)
    if (other != at && other != ip)
      offered.push_back(other);
  // setupLinks builds new strings from these addresses, so offered may go out of scope on return.
  return setupLinks(at, setupPort, httpsPort, token, offered);
}

std::string uuidLike(std::string_view bytes) {
  std::string s;
  // Two digits are added per byte, so the loop stops at exactly 32 digits, after 16 bytes.
  for (std::size_t i = 0; i < bytes.size() && s.size() < 32; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    s += hex::kUpperDigits[b >> 4];
    s += hex::kUpperDigits[b & 0xF];
  }
  // Only ever lengthens the string. Without the padding, substr would throw on short input,
  // because its start would lie past the end.
  s.resize(32, '0');
  // Digits 12 and 16 are left out, and the fixed "4" and "A" stand in their places, which are the
  // UUID's version and variant. The bytes 30 82 03 give 30820300-0000-4000-A000-000000000000.
  // Inputs that differ only in the upper half of byte 6 or byte 8, counted from 0, give the same
  // result.
  return s.substr(0, 8) + "-" + s.substr(8, 4) + "-4" + s.substr(13, 3) + "-A" + s.substr(17, 3) +
         "-" + s.substr(20, 12);
}

std::string certificatePayloadUUID(std::string_view caDER) {
  std::string input(caDER);
  input.push_back('\x01');
  // The buffer has room for the longest digest OpenSSL makes. SHA-256 fills 32 bytes of it, and
  // uuidLike uses the first 16.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  (void)EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return uuidLike(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

SetupDevice setupDeviceFor(std::string_view userAgent) {
  static constexpr std::string_view kAndroid = "android";
  // Only the user agent's side is lowered, so kAndroid has to stay in lower case. The cast is
  // needed because tolower is undefined for negative values. Anything without the word, such as an
  // empty user agent or a desktop browser, gets the iPhone steps.
  const auto it =
      std::search(userAgent.begin(), userAgent.end(), kAndroid.begin(), kAndroid.end(),
                  [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return it == userAgent.end() ? SetupDevice::iPhone : SetupDevice::android;
}

namespace {

// The heading, the steps and the first button for each device; the rest of the page is shared.
constexpr std::string_view kIPhoneSteps =
    "<h1>Conecta tu iPhone.</h1>\n"
    "<p>Esto solo se hace una vez por computadora. Instala el certificado local y después "
    "Zuvo funciona directo por tu Wi\u2011Fi.</p>\n<div class=\"steps\">\n"
    "<div><b>1</b><span>En iPhone abre esta página escaneando el QR.</span></div>\n"
    "<div><b>2</b><span>Toca <strong>Instalar perfil</strong> y acepta el perfil en "
    "Ajustes.</span></div>\n"
    "<div><b>3</b><span>En Ajustes \u2192 General \u2192 Información \u2192 Ajustes de "
    "confianza de certificados, activa confianza para <strong>Zuvo by Tolvareth Local "
    "CA</strong>.</span></div>\n"
    "<div><b>4</b><span>Vuelve aquí y toca <strong>Abrir Zuvo</strong>.</span></div>\n"
    "</div>\n<div class=\"actions\">"
    "<a class=\"primary\" href=\"/zuvo-tolvareth.mobileconfig\">Instalar perfil</a>";

// Like the iPhone steps, this ends inside the open "actions" div, right after the first button.
// setupPageHtml adds the second button and closes the div, so a change to the end of either text
// must keep that balance.
constexpr std::string_view kAndroidSteps =
    "<h1>Conecta tu Android.</h1>\n"
    "<p>Esto solo se hace una vez por computadora. Instala el certificado local y después "
    "Zuvo funciona directo por tu Wi\u2011Fi.</p>\n<div class=\"steps\">\n"
    "<div><b>1</b><span>En Android abre esta página en Chrome escaneando el QR.</span></div>\n"
    "<div><b>2</b><span>Toca <strong>Descargar certificado</strong>.</span></div>\n"
    "<div><b>3</b><span>En Ajustes busca <strong>Certificado de CA</strong> (Seguridad \u2192 "
    "Más ajustes de seguridad \u2192 Instalar un certificado), toca <strong>Instalar de todos "
    "modos</strong> y elige <strong>Zuvo-Tolvareth-CA.cer</strong>.</span></div>\n"
    "<div><b>4</b><span>Vuelve aquí y toca <strong>Abrir Zuvo</strong>.</span></div>\n"
    "<div><b>5</b><span>En Zuvo, abre el menú de Chrome y toca <strong>Instalar "
    "aplicación</strong> (o <strong>Añadir a pantalla de inicio</strong>): así Zuvo aparece al "
    "compartir fotos, archivos y enlaces desde cualquier app.</span></div>\n"
    "</div>\n<div class=\"actions\">"
    "<a class=\"primary\" href=\"/zuvo-tolvareth-ca.cer\">Descargar certificado</a>";

} // namespace

std::string setupPageHtml(const SetupLinks& links, SetupDevice device) {
  // Both links hold only letters, digits and ":/.-?=", so they go in verbatim.
  std::string page;
  // Only a first guess at the size; a longer page just makes the string grow.
  page.reserve(4096);
  page += "<!doctype html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
          "<title>Zuvo Setup</title>\n"
          // The app's icons, which the setup server serves under /assets/ as well: without a
          // link, browsers ask for /favicon.ico, which no route answers.
          "<link rel=\"icon\" href=\"/assets/favicon.svg\" type=\"image/svg+xml\">\n"
          "<link rel=\"apple-touch-icon\" href=\"/assets/apple-touch-icon.png\">\n"
          "<script src=\"/assets/qr.js\"></script>\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<main>\n"
          "<div class=\"brand\"><b>Z</b><span><strong>Zuvo</strong><small>by Tolvareth</small>"
          "</span></div>\n<section>\n";
  page += device == SetupDevice::android ? kAndroidSteps : kIPhoneSteps;
  page += "<a class=\"secondary\" href=\"";
  page += links.app;
  // The first closing div here ends the "actions" div that the steps opened. The empty #qr div is
  // filled by the script at the end of the page.
  page += "\">Abrir Zuvo</a></div>\n<div id=\"qr\"></div>\n<code>";
  page += links.setup;
  page += "</code>\n";
  // A PC with several networks (virtual machines, containers, a second adapter) may have
  // chosen one that the phone cannot reach; the others are offered as they stand.
  if (!links.otherSetups.empty()) {
    page += "<div class=\"other\"><p>Si el QR no abre esta página en tu teléfono, prueba con "
            "una de estas direcciones:</p>";
    for (const auto& link : links.otherSetups)
      page += "<a href=\"" + link + "\">" + link + "</a>";
    page += "</div>\n";
  }
  // Runs last for two reasons: qr.js, loaded in the head without async or defer, has by then
  // defined ZuvoQR, and the #qr element already exists for getElementById to find.
  page += "</section>\n</main>\n<script>ZuvoQR(document.getElementById(\"qr\"), ";
  page += quoted(links.setup);
  page += ", 210)</script>\n</body>\n</html>\n";
  return page;
}

// Joins the property list from fixed text, Base64 and hexadecimal digits. None of these contains
// "<" or "&", so nothing is escaped; a value from elsewhere would need it.
std::string mobileConfigXml(std::string_view caDER) {
  const std::string base(kProfileIdentifierBase);
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  x += "<plist version=\"1.0\"><dict>\n";
  // This PayloadContent is the profile's list of payloads, with one entry. The key of the same
  // name inside that entry holds the certificate itself.
  x += "<key>PayloadContent</key><array><dict>\n";
  x += "<key>PayloadCertificateFileName</key><string>Zuvo-Tolvareth-CA.cer</string>\n";
  x += "<key>PayloadContent</key><data>" + base64Encode(caDER) + "</data>\n";
  x += "<key>PayloadDescription</key><string>Certificado local para transferencias directas con "
       "Zuvo by Tolvareth.</string>\n";
  // Step 3 of the iPhone page tells the user to look for this same name, so keep the two texts in
  // step.
  x += "<key>PayloadDisplayName</key><string>Zuvo by Tolvareth Local CA</string>\n";
  x += "<key>PayloadIdentifier</key><string>" + base + ".ca</string>\n";
  // Declares the payload to be a root certificate, which is what makes iOS list it among the
  // certificates the user can trust.
  x += "<key>PayloadType</key><string>com.apple.security.root</string>\n";
  x += "<key>PayloadUUID</key><string>" + certificatePayloadUUID(caDER) + "</string>\n";
  x += "<key>PayloadVersion</key><integer>1</integer>\n";
  x += "</dict></array>\n";
  x += "<key>PayloadDisplayName</key><string>Zuvo by Tolvareth</string>\n";
  // iOS knows a profile by this identifier: installing one with the same identifier replaces the
  // earlier one, while a changed identifier would leave both on the phone.
  x += "<key>PayloadIdentifier</key><string>" + base + ".profile</string>\n";
  x += "<key>PayloadOrganization</key><string>Tolvareth</string>\n";
  x += "<key>PayloadRemovalDisallowed</key><false/>\n";
  x += "<key>PayloadType</key><string>Configuration</string>\n";
  // Taken from the leading bytes of the DER itself, not from a digest as in
  // certificatePayloadUUID, so the same CA gives the same profile each time.
  x += "<key>PayloadUUID</key><string>" + uuidLike(caDER) + "</string>\n";
  x += "<key>PayloadVersion</key><integer>1</integer>\n";
  x += "</dict></plist>";
  return x;
}

} // namespace zuvo::trust
