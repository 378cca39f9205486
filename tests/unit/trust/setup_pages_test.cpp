/*
 * Pins down what the setup code hands to a phone: links, UUIDs, the certificate profile and the
 * HTML page. Most checks look for exact text, so a change of wording, spacing or attribute order
 * in the markup fails here. Data runs one way: setupLinks or setupLinksForHost forms the
 * addresses, and setupPageHtml turns links into a page for one device, a value that setupDeviceFor
 * derives from the user agent. UUIDs are derived from bytes and not from chance, which lets the
 * tests expect fixed values. The tests share no state and need no order.
 */
#include "trust/setup_pages.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace zuvo::trust {
namespace {

// The first sixteen bytes become upper-case hex, shorter input is padded with zero bytes and
// longer input is cut. Two digits are then forced: byte 6 gets a high digit of 4 and byte 8 one of
// A, so 06 turns into 46 and 08 into A8, while the low digits survive.
TEST(UuidLike, Table) {
  std::string sixteen;
  // Bytes 00 to 0F make each position recognisable in the result. The first is a NUL, so the
  // string is built by push_back and not from a C literal, which would end there.
  for (int i = 0; i < 16; ++i)
    sixteen.push_back(static_cast<char>(i));
  struct Row {
    std::string in, want;
  } rows[] = {
      {"", "00000000-0000-4000-A000-000000000000"},
      {"abc", "61626300-0000-4000-A000-000000000000"},
      {sixteen, "00010203-0405-4607-A809-0A0B0C0D0E0F"},
      {sixteen + "more bytes", "00010203-0405-4607-A809-0A0B0C0D0E0F"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(uuidLike(r.in), r.want) << r.in;
}

TEST(UuidLike, PayloadUUIDHasTheFormAndDiffersFromTheProfiles) {
  // At 27 bytes this is longer than the sixteen that uuidLike reads, which the last check of this
  // test relies on.
  const std::string der = "\x30\x82\x01\x0a some certificate bytes";
  // Upper case only, with the same fixed 4 and A as in uuidLike.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-A[0-9A-F]{3}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(certificatePayloadUUID(der), form));
  // One profile carries both UUIDs, so the same certificate must give two different values.
  EXPECT_NE(certificatePayloadUUID(der), uuidLike(der));
  EXPECT_EQ(certificatePayloadUUID(der), certificatePayloadUUID(der));
  // The added byte lies past the sixteenth, where uuidLike would give the same value for both
  // inputs. The payload UUID must therefore depend on more than the leading bytes.
  EXPECT_NE(certificatePayloadUUID(der), certificatePayloadUUID(der + "x"));
}

TEST(SetupLinks, FormedFromTheAgentsFields) {
  // Two different ports show which goes where: the first belongs to the plain http setup page, the
  // second to the https app link, which alone carries the token.
  const auto l = setupLinks("192.168.1.20", 8765, 8443, "ab12");
  EXPECT_EQ(l.app, "https://192.168.1.20:8443/?token=ab12");
  EXPECT_EQ(l.setup, "http://192.168.1.20:8765/iphone-setup");
}

// The page's links follow the address in the Host field only when it is one of the PC's usable
// addresses; the others are offered under the QR, the LAN address first.
TEST(SetupLinks, FollowTheHostOnlyWhenItIsOneOfTheUsableAddresses) {
  const std::vector<std::string> others = {"192.168.56.1", "10.0.0.7"};
  struct Row {
    // As the phone sent it, with or without a port. The match is on the exact text of the address:
    // a zero-padded part, a longer last number or a trailing dot is no match. An empty port is
    // accepted, but one of six digits or with a letter is not.
    std::string host;
    std::string at;                   // the address of the app link, the setup link and the QR
    std::vector<std::string> offered; // the addresses of the links under the QR
  } rows[] = {
      {"192.168.1.20:8767", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"192.168.56.1:8767", "192.168.56.1", {"192.168.1.20", "10.0.0.7"}},
      {"10.0.0.7:8767", "10.0.0.7", {"192.168.1.20", "192.168.56.1"}},
      {"10.0.0.7", "10.0.0.7", {"192.168.1.20", "192.168.56.1"}},
      {"10.0.0.7:", "10.0.0.7", {"192.168.1.20", "192.168.56.1"}},
      // Whatever port the phone named, the links keep the agent's own.
      {"192.168.56.1:80", "192.168.56.1", {"192.168.1.20", "10.0.0.7"}},
      // Anything else gives the LAN address, as on the PC.
      {"127.0.0.1:8767", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"localhost:8767", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"192.168.56.2:8767", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"192.168.056.1:8767", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"192.168.56.10", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"192.168.56", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"192.168.56.1.", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"192.168.56.1:8767:1", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"192.168.56.1:876543", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"192.168.56.1:x", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"192.168.56.1 :8767", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"[::ffff:192.168.56.1]:8767", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"192.168.56.1\"><script>:8767", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
      {"evil.example\"><script>", "192.168.1.20", {"192.168.56.1", "10.0.0.7"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    const auto l = setupLinksForHost(row.host, "192.168.1.20", others, 8767, 8443, "tok");
    EXPECT_EQ(l.app, "https://" + row.at + ":8443/?token=tok");
    EXPECT_EQ(l.setup, "http://" + row.at + ":8767/iphone-setup");
    std::vector<std::string> offered;
    for (const auto& a : row.offered)
      offered.push_back("http://" + a + ":8767/iphone-setup");
    EXPECT_EQ(l.otherSetups, offered);
  }
  // Without other addresses there is nothing to follow and nothing to offer.
  const auto alone = setupLinksForHost("192.168.1.20:8767", "192.168.1.20", {}, 8767, 8443, "tok");
  EXPECT_EQ(alone.setup, "http://192.168.1.20:8767/iphone-setup");
  EXPECT_TRUE(alone.otherSetups.empty());
}

TEST(MobileConfig, TwentyOneLinesWithoutFinalLineFeed) {
  // The explicit length keeps the leading NUL; without it the string would be empty. In base64 the
  // three bytes 00 01 02 are AAEC, the data expected below.
  const std::string x = mobileConfigXml(std::string("\x00\x01\x02", 3));
  // Twenty line feeds separate twenty-one lines, as the last line has none.
  EXPECT_EQ(std::count(x.begin(), x.end(), '\n'), 20);
  EXPECT_NE(x.back(), '\n');
  EXPECT_NE(x.find("<key>PayloadContent</key><data>AAEC</data>\n"), std::string::npos);
  EXPECT_NE(x.find("<string>com.tolvareth.zuvo.ca</string>"), std::string::npos);
  EXPECT_NE(x.find("<string>com.tolvareth.zuvo.profile</string>"), std::string::npos);
  // This is the uuidLike form of the same three bytes: 00 01 02 padded with zeros, then the fixed
  // 4 and A.
  EXPECT_NE(x.find("<key>PayloadUUID</key><string>00010200-0000-4000-A000-000000000000</string>"),
            std::string::npos);
}

TEST(SetupPage, LinksAndDrawingCall) {
  const auto page = setupPageHtml(setupLinks("192.168.1.20", 8767, 8443, "tok"));
  EXPECT_NE(page.find("href=\"https://192.168.1.20:8443/?token=tok\">Abrir Zuvo</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<code>http://192.168.1.20:8767/iphone-setup</code>"), std::string::npos);
  EXPECT_NE(page.find("ZuvoQR(document.getElementById(\"qr\"), "
                      "\"http://192.168.1.20:8767/iphone-setup\", 210)"),
            std::string::npos);
  // The script that draws the QR has to come before the styles. A missing script tag gives npos,
  // the largest position, and so fails too.
  EXPECT_LT(page.find("<script src=\"/assets/qr.js\"></script>"), page.find("<style>"));
  EXPECT_EQ(page.find("class=\"other\""), std::string::npos) << "no other address, no list";
}

TEST(SetupPage, OtherAddressesAreLinksUnderTheQR) {
  const std::vector<std::string> others = {"192.168.56.1", "10.0.0.7"};
  const auto page = setupPageHtml(setupLinks("192.168.1.20", 8767, 8443, "tok", others));
  const std::string list =
      "<div class=\"other\"><p>Si el QR no abre esta página en tu teléfono, prueba con una de "
      "estas direcciones:</p>"
      "<a href=\"http://192.168.56.1:8767/iphone-setup\">http://192.168.56.1:8767/iphone-setup</a>"
      "<a href=\"http://10.0.0.7:8767/iphone-setup\">http://10.0.0.7:8767/iphone-setup</a></div>";
  // Searching for the whole block at once also fixes the order of the links and that nothing
  // stands between them.
  const auto at = page.find(list);
  // Stops the test here, since the position comparisons below mean nothing without a found list.
  ASSERT_NE(at, std::string::npos) << page;
  EXPECT_LT(page.find("<div id=\"qr\">"), at);
  // No section may close before the list, which keeps it in the same section as the QR.
  EXPECT_LT(at, page.find("</section>"));
  // The QR, the code and the app link keep the chosen address.
  EXPECT_NE(page.find("ZuvoQR(document.getElementById(\"qr\"), "
                      "\"http://192.168.1.20:8767/iphone-setup\", 210)"),
            std::string::npos);
  EXPECT_NE(page.find("href=\"https://192.168.1.20:8443/?token=tok\">Abrir Zuvo</a>"),
            std::string::npos);
}

TEST(SetupDevice, AndroidByItsUserAgentAndTheIPhoneStepsForEveryoneElse) {
  struct Row {
    std::string_view userAgent;
    SetupDevice want;
  } rows[] = {
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/126.0.0.0 Mobile Safari/537.36",
       SetupDevice::android},
      {"Mozilla/5.0 (Linux; ANDROID 9; SM-T820)", SetupDevice::android},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15",
       SetupDevice::iPhone},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/126.0.0.0", SetupDevice::iPhone},
      {"", SetupDevice::iPhone},
  };
  // The word is matched without regard to case, as the ANDROID row shows. A desktop browser or an
  // empty user agent falls back to the iPhone steps.
  for (const auto& r : rows)
    EXPECT_EQ(setupDeviceFor(r.userAgent), r.want) << r.userAgent;
}

TEST(SetupPage, AndroidInstallsTheCertificateInsteadOfTheProfile) {
  const auto links = setupLinks("192.168.1.20", 8767, 8443, "tok");
  const auto android = setupPageHtml(links, SetupDevice::android);
  EXPECT_NE(android.find("<h1>Conecta tu Android.</h1>"), std::string::npos);
  EXPECT_NE(android.find(
                "<a class=\"primary\" href=\"/zuvo-tolvareth-ca.cer\">Descargar certificado</a>"),
            std::string::npos);
  // Searches the whole page, so not even a secondary link or a hint may mention the profile on
  // Android.
  EXPECT_EQ(android.find("mobileconfig"), std::string::npos);
  EXPECT_EQ(android.find("Instalar perfil"), std::string::npos);
  // Installing the app puts Zuvo into Android's share sheet.
  EXPECT_NE(android.find("<strong>Instalar aplicación</strong> (o <strong>Añadir a pantalla de "
                         "inicio</strong>)"),
            std::string::npos);
  EXPECT_EQ(setupPageHtml(links, SetupDevice::iPhone).find("Instalar aplicación"),
            std::string::npos);
  // The rest of the page is the same for both.
  EXPECT_NE(android.find("href=\"https://192.168.1.20:8443/?token=tok\">Abrir Zuvo</a>"),
            std::string::npos);
  EXPECT_NE(android.find("<code>http://192.168.1.20:8767/iphone-setup</code>"), std::string::npos);
  const auto iphone = setupPageHtml(links, SetupDevice::iPhone);
  // Callers that name no device get the iPhone page.
  EXPECT_EQ(iphone, setupPageHtml(links));
  EXPECT_NE(
      iphone.find("<a class=\"primary\" href=\"/zuvo-tolvareth.mobileconfig\">Instalar perfil</a>"),
      std::string::npos);
  // From the secondary link to the end both pages must match byte for byte, so device-specific
  // text belongs above it. If the link were missing, substr would throw and the test would fail.
  EXPECT_EQ(android.substr(android.find("<a class=\"secondary\"")),
            iphone.substr(iphone.find("<a class=\"secondary\"")));
}

} // namespace
} // namespace zuvo::trust
