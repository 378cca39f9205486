#include "trust/base64.hpp"
#include "trust/pem.hpp"
#include "unit/trust/test_files.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

namespace zuvo::trust {
namespace {

using zuvo::testing::modeOf;
using zuvo::testing::slurp;
using zuvo::testing::spit;
using zuvo::testing::TempDir;

TEST(Base64, KnownVectorsBothWays) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\0\xff\xfe", 3), "AP/+"}};
  for (const auto& [plain, encoded] : rows) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64Decode(encoded), std::string(plain)) << encoded;
  }
}

TEST(Base64, RejectsWhatIsNotStrictBase64) {
  for (std::string_view bad : {"Zg=", "Zg=a", "Z===", "====", "Zm9v!A==", "=Zm9", "Zm=v", "Zm9v\n"})
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
}

TEST(Pem, EncodesOneBlockInLinesOf64) {
  EXPECT_EQ(encodePEM("X", ""), "-----BEGIN X-----\n-----END X-----\n");
  EXPECT_EQ(encodePEM("RSA PRIVATE KEY", "foobar"),
            "-----BEGIN RSA PRIVATE KEY-----\nZm9vYmFy\n-----END RSA PRIVATE KEY-----\n");

  for (std::size_t n : {47u, 48u, 49u, 96u, 100u, 1000u}) {
    const std::string bytes(n, '\x5a');
    const std::string pem = encodePEM("CERTIFICATE", bytes);
    ASSERT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
    std::istringstream in(pem);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(lines.back(), "-----END CERTIFICATE-----");
    std::string body;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      const bool last = i + 2 == lines.size();
      EXPECT_TRUE(last ? !lines[i].empty() && lines[i].size() <= 64 : lines[i].size() == 64)
          << "n=" << n << " line " << i << ": " << lines[i];
      body += lines[i];
    }
    EXPECT_EQ(base64Decode(body), bytes);
    EXPECT_EQ(decodePEM(pem)->bytes, bytes);
  }
}

TEST(Pem, DecodesTheFirstWellFormedBlock) {
  struct Row {
    std::string_view name, text, label, bytes;
  } rows[] = {
      {"plain", "-----BEGIN A-----\nZm9v\n-----END A-----\n", "A", "foo"},
      {"no final newline", "-----BEGIN A-----\nZm9v\n-----END A-----", "A", "foo"},
      {"text before", "Bag Attributes\n  x: y\n-----BEGIN A-----\nZm9v\n-----END A-----\n", "A",
       "foo"},
      {"first of two",
       "-----BEGIN A-----\nZm9v\n-----END A-----\n-----BEGIN B-----\nYmFy\n-----END B-----\n", "A",
       "foo"},
      {"CR LF lines", "-----BEGIN A-----\r\nZm9v\r\nYmFy\r\n-----END A-----\r\n", "A", "foobar"},
      {"body split anyhow", "-----BEGIN A-----\nZm\n9vYm\nFy\n-----END A-----\n", "A", "foobar"},
      {"headers dropped",
       "-----BEGIN A-----\nProc-Type: 4,X\nDEK-Info: x\n\nZm9v\n-----END A-----\n", "A", "foo"},
      {"END of another label skips the block",
       "-----BEGIN A-----\nZm9v\n-----END B-----\n-----BEGIN C-----\nYmFy\n-----END C-----\n", "C",
       "bar"},
      {"bad Base64 skips the block",
       "-----BEGIN A-----\nZm9v!\n-----END A-----\n-----BEGIN C-----\nYmFy\n-----END C-----\n", "C",
       "bar"},
      {"BEGIN inside a line does not count",
       "x-----BEGIN A-----\nZm9v\n-----END A-----\n-----BEGIN C-----\nYmFy\n-----END C-----\n", "C",
       "bar"},
      {"label with spaces",
       "-----BEGIN RSA PRIVATE KEY-----\nZm9v\n-----END RSA PRIVATE KEY-----\n", "RSA PRIVATE KEY",
       "foo"},
  };
  for (const auto& row : rows) {
    auto block = decodePEM(row.text);
    ASSERT_TRUE(block.has_value()) << row.name;
    EXPECT_EQ(block->label, row.label) << row.name;
    EXPECT_EQ(block->bytes, row.bytes) << row.name;
  }
}

TEST(Pem, FindsNothingWithoutACompleteBlock) {
  for (std::string_view text : {"", "hello\n", "-----BEGIN A-----\nZm9v\n",
                                "-----BEGIN A\nZm9v\n-----END A-----\n", "-----END A-----\n"})
    EXPECT_FALSE(decodePEM(text).has_value()) << text;
}

TEST(Pem, WritesWithTheModeAndReadsBackOnlyTheExactLabel) {
  TempDir dir;
  const auto key = dir / "k.key";
  const auto crt = dir / "c.crt";
  ASSERT_TRUE(writePEM(key, "RSA PRIVATE KEY", "secret bytes", 0600));
  ASSERT_TRUE(writePEM(crt, "CERTIFICATE", "public bytes", 0644));
  EXPECT_EQ(modeOf(key), 0600);
  EXPECT_EQ(modeOf(crt), 0644);
  EXPECT_EQ(slurp(key), encodePEM("RSA PRIVATE KEY", "secret bytes"));

  EXPECT_EQ(readPEM(key, "RSA PRIVATE KEY"), "secret bytes");
  EXPECT_EQ(readPEM(crt, "CERTIFICATE"), "public bytes");
  for (std::string_view other :
       {"PRIVATE KEY", "RSA PRIVATE KEY ", "rsa private key", "RSA PRIVATE"})
    EXPECT_EQ(readPEM(key, other), "") << other;
  EXPECT_EQ(readPEM(dir / "missing.crt", "CERTIFICATE"), "");
}

TEST(Pem, ReadPemLooksAtTheFirstBlockOnly) {
  TempDir dir;
  const auto p = dir / "two.crt";
  spit(p, encodePEM("X509 CRL", "crl") + encodePEM("CERTIFICATE", "cert"));
  EXPECT_EQ(readPEM(p, "CERTIFICATE"), "");
  EXPECT_EQ(readPEM(p, "X509 CRL"), "crl");
}

TEST(Pem, WriteTruncatesAndTakesTheNewMode) {
  TempDir dir;
  const auto p = dir / "f.key";
  spit(p, std::string(10000, 'x'));
  ASSERT_EQ(chmod(p.c_str(), 0666), 0);
  ASSERT_TRUE(writePEM(p, "RSA PRIVATE KEY", "k", 0600));
  EXPECT_EQ(slurp(p), encodePEM("RSA PRIVATE KEY", "k"));
  EXPECT_EQ(modeOf(p), 0600);
}

TEST(Pem, WriteFailsIntoAMissingFolder) {
  TempDir dir;
  auto r = writePEM(dir / "no" / "such.crt", "CERTIFICATE", "x", 0644);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().text.empty());
}

} // namespace
} // namespace zuvo::trust
