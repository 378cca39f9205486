#include "trust/setup_pages.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace zuvo::trust {
namespace {

TEST(UuidLike, Table) {
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(static_cast<char>(i));
  struct Row {
    std::string in, want;
  } rows[] = {
      {"", "00000000-0000-4000-A000-000000000000"},
      {"abc", "61626300-0000-4000-A000-000000000000"},
      {sixteen, "00010203-0405-4607-A809-0A0B0C0D0E0F"},
      {sixteen + "more bytes", "00010203-0405-4607-A809-0A0B0C0D0E0F"},
  };
  for (const auto& r : rows) EXPECT_EQ(uuidLike(r.in), r.want) << r.in;
}

TEST(UuidLike, PayloadUUIDHasTheFormAndDiffersFromTheProfiles) {
  const std::string der = "\x30\x82\x01\x0a some certificate bytes";
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-A[0-9A-F]{3}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(certificatePayloadUUID(der), form));
  EXPECT_NE(certificatePayloadUUID(der), uuidLike(der));
  EXPECT_EQ(certificatePayloadUUID(der), certificatePayloadUUID(der));
  EXPECT_NE(certificatePayloadUUID(der), certificatePayloadUUID(der + "x"));
}

TEST(SetupLinks, FormedFromTheAgentsFields) {
  const auto l = setupLinks("192.168.1.20", 8765, 8443, "ab12");
  EXPECT_EQ(l.app, "https://192.168.1.20:8443/?token=ab12");
  EXPECT_EQ(l.setup, "http://192.168.1.20:8765/iphone-setup");
}

TEST(MobileConfig, TwentyOneLinesWithoutFinalLineFeed) {
  const std::string x = mobileConfigXml(std::string("\x00\x01\x02", 3));
  EXPECT_EQ(std::count(x.begin(), x.end(), '\n'), 20);
  EXPECT_NE(x.back(), '\n');
  EXPECT_NE(x.find("<key>PayloadContent</key><data>AAEC</data>\n"), std::string::npos);
  EXPECT_NE(x.find("<string>com.tolvareth.zuvo.ca</string>"), std::string::npos);
  EXPECT_NE(x.find("<string>com.tolvareth.zuvo.profile</string>"), std::string::npos);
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
  EXPECT_LT(page.find("<script src=\"/assets/qr.js\"></script>"), page.find("<style>"));
}

}  // namespace
}  // namespace zuvo::trust
