// Texts and links between the phone and the PC, on the real agent over HTTP/1.1 and HTTP/2:
// sent, listed newest first and removed; the limits, with nothing stored on a refusal; the
// hundred kept and the oldest pushed out; their own file, which carries them across a restart
// and leaves the state file alone; the revision that the offered-file poll carries; the token
// gate; and the console line that tells of each text without showing it.
#include "support/agent/live_agent_fixture.hpp"
#include "support/file_text.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zuvo::test {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;

std::string protocolName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "h2" : "h1";
}

// {"text": text, "from": from} as the page sends it.
std::string textBody(std::string_view text, std::string_view from = "pc") {
  return bj::serialize(bj::object{{"text", text}, {"from", from}});
}

class Texts : public LiveAgentTest {
protected:
  HttpReply call(const std::string& method, const std::string& target, const std::string& body = "",
                 bool withToken = true) {
    HttpCall c = app_->callTo(method, target);
    if (!withToken)
      c.headers.clear();
    if (method == "POST") {
      c.body = body;
      c.headers.push_back("Expect:");
      c.headers.push_back("Content-Type: application/json");
    }
    const HttpReply r = app_->perform(c);
    EXPECT_TRUE(r.ok()) << method << " " << target << ": " << r.error;
    EXPECT_EQ(r.protoMajor, GetParam() ? 2 : 1) << method << " " << target;
    return r;
  }

  // The reply's JSON object; a failed test when it is not one.
  static bj::object parsed(const HttpReply& r) {
    bj::error_code ec;
    const bj::value v = bj::parse(r.body, ec);
    EXPECT_FALSE(ec) << r.body;
    EXPECT_TRUE(v.is_object()) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    return v.is_object() ? v.as_object() : bj::object{};
  }

  bj::object send(std::string_view text, std::string_view from = "pc") {
    const HttpReply r = call("POST", "/api/texts", textBody(text, from));
    EXPECT_EQ(r.status, 200) << r.body;
    return parsed(r);
  }

  bj::object list() {
    const HttpReply r = call("GET", "/api/texts");
    EXPECT_EQ(r.status, 200) << r.body;
    return parsed(r);
  }

  // The texts of the list, newest first.
  std::vector<std::string> listedTexts() {
    std::vector<std::string> out;
    const bj::object l = list();
    if (const auto* texts = l.if_contains("texts"); texts && texts->is_array())
      for (const auto& t : texts->as_array())
        out.emplace_back(t.as_object().at("text").as_string());
    return out;
  }

  std::int64_t polledRevision() {
    const HttpReply r = call("GET", "/api/files");
    EXPECT_EQ(r.status, 200) << r.body;
    return parsed(r).at("texts_revision").as_int64();
  }

  fs::path textsFile() const { return world_.dataDir() / "texts.json"; }
};

INSTANTIATE_TEST_SUITE_P(Protocols, Texts, ::testing::Bool(), protocolName);

TEST_P(Texts, SendListAndRemove) {
  startAgent();
  EXPECT_EQ(call("GET", "/api/texts").body, "{\"ok\":true,\"revision\":0,\"texts\":null}\n");
  EXPECT_EQ(polledRevision(), 0);

  // Markup, a script address, accents and an emoji come back byte for byte, and the markup
  // never travels unescaped.
  const std::string markup = "<img src=x onerror=alert(1)>";
  const std::string accents = "  Dirección: Ñandú 12, 3.º — ¡olé! 😀";
  const std::string link = "https://example.com/a?b=1&c=2";
  const auto before = std::chrono::system_clock::now();
  const bj::object first = send(markup, "iphone");
  const bj::object second = send(accents + " \t\n\u00a0", "android");
  const bj::object third = send(link, "pc");
  const bj::object fourth = send("javascript:alert(1)", "a phone of its own");
  EXPECT_EQ(first.at("revision").as_int64(), 1);
  EXPECT_EQ(fourth.at("revision").as_int64(), 4);
  EXPECT_EQ(first.at("ok").as_bool(), true);
  EXPECT_EQ(polledRevision(), 4);

  const HttpReply listedReply = call("GET", "/api/texts");
  EXPECT_EQ(listedReply.body.find('<'), std::string::npos) << listedReply.body;
  EXPECT_NE(listedReply.body.find(R"(\u003cimg src=x onerror=alert(1)\u003e)"), std::string::npos);
  const bj::object listed = parsed(listedReply);
  EXPECT_EQ(listed.at("revision").as_int64(), 4);
  const bj::array& texts = listed.at("texts").as_array();
  ASSERT_EQ(texts.size(), 4u);
  struct Want {
    const bj::object& sent;
    std::string text, from;
  } wants[] = {{fourth, "javascript:alert(1)", ""},
               {third, link, "pc"},
               {second, accents, "android"}, // its trailing white space trimmed, the leading kept
               {first, markup, "iphone"}};
  const std::int64_t earliest =
      std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const bj::object& t = texts[i].as_object();
    std::vector<std::string> keys;
    for (const auto& kv : t)
      keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "text", "from", "time"}));
    EXPECT_EQ(t.at("id"), wants[i].sent.at("id"));
    EXPECT_EQ(t.at("id").as_string().size(), 24u);
    EXPECT_EQ(t.at("text").as_string(), wants[i].text);
    EXPECT_EQ(t.at("from").as_string(), wants[i].from);
    EXPECT_GE(t.at("time").as_int64(), earliest);
    EXPECT_LE(t.at("time").as_int64(), earliest + 60);
  }

  // One console line per text: where it came from and how long it is, never what it says.
  const std::string err = agent_->err();
  EXPECT_NE(err.find("Texto recibido desde el iPhone (127.0.0.1): 28 bytes\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Texto recibido desde Android (127.0.0.1): " + std::to_string(accents.size()) +
                     " bytes\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Texto recibido desde la PC (127.0.0.1): 29 bytes\n"), std::string::npos);
  EXPECT_NE(err.find("Texto recibido (127.0.0.1): 19 bytes\n"), std::string::npos) << err;
  for (const auto& secret : {std::string("onerror"), std::string("Ñandú"), link,
                             std::string("javascript"), std::string("a phone of its own")})
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << " in " << err;

  // Removing: one text goes and the revision moves on; an unknown id changes nothing.
  const std::string thirdId(third.at("id").as_string());
  HttpReply r = call("POST", "/api/texts/remove", bj::serialize(bj::object{{"id", thirdId}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true,\"revision\":5}\n");
  r = call("POST", "/api/texts/remove", R"({"id":"000000000000000000000000"})");
  EXPECT_EQ(r.body, "{\"ok\":true,\"revision\":5}\n");
  r = call("POST", "/api/texts/remove", R"({"id":)");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"La petición no es un JSON válido\",\"ok\":false}\n");
  EXPECT_EQ(listedTexts(), (std::vector<std::string>{"javascript:alert(1)", accents, markup}));
  EXPECT_EQ(polledRevision(), 5);

  // The route lists and adds; it does nothing else.
  r = call("DELETE", "/api/texts");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("Allow"), "GET, HEAD, POST");
  EXPECT_EQ(r.body, "{\"error\":\"Método no permitido\",\"ok\":false}\n");
  EXPECT_EQ(listedTexts().size(), 3u);
}

// Every refusal answers with a Spanish error and stores nothing; the longest text that fits is
// kept whole, however it was escaped.
TEST_P(Texts, Limits) {
  startAgent();
  const std::string kib64(64 * 1024, 'x');
  std::string escaped, twoByteLetters; // 64 KiB too: every "x" as a \u escape; 32 Ki of "é"
  for (std::size_t i = 0; i < kib64.size(); ++i)
    escaped += "\\u0078";
  for (std::size_t i = 0; i < kib64.size() / 2; ++i)
    twoByteLetters += "é";
  const std::string notJson = "La petición no es un JSON válido";
  const std::string empty = "El texto está vacío";
  const std::string tooLong = "El texto es demasiado largo (máximo 64 KiB)";
  struct Row {
    std::string name, body;
    int status;
    std::string error; // "" for a text that is kept
    std::size_t keptBytes = 0;
  } rows[] = {
      {"one byte", textBody("a"), 200, "", 1},
      {"empty", textBody(""), 400, empty},
      {"only white space", textBody(" \t\r\n\u00a0\u2003\u3000\ufeff\u2028"), 400, empty},
      {"no text member", R"({"from":"pc"})", 400, empty},
      {"null text", R"({"text":null})", 400, empty},
      {"64 KiB", textBody(kib64), 200, "", kib64.size()},
      {"64 KiB and trailing white space", textBody(kib64 + std::string(5000, ' ') + "\n"), 200, "",
       kib64.size()},
      {"64 KiB escaped", R"({"text":")" + escaped + R"("})", 200, "", kib64.size()},
      {"64 KiB and a byte", textBody(kib64 + "y"), 413, tooLong},
      {"64 KiB of two-byte letters and one more", textBody(twoByteLetters + "a"), 413, tooLong},
      {"a body past 1 MiB", textBody("a" + std::string((1 << 20) + 1, ' ')), 413, tooLong},
      {"bad UTF-8", "{\"text\":\"caf\xE9\"}", 400, "El texto no es UTF-8 válido"},
      {"no body", "", 400, notJson},
      {"not JSON", "text=hola", 400, notJson},
      {"cut short", R"({"text":"hola")", 400, notJson},
      {"something after the object", R"({"text":"hola"} {})", 400, notJson},
      {"a number for the text", R"({"text":5})", 400, notJson},
  };

  std::int64_t revision = 0;
  std::size_t kept = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const HttpReply r = call("POST", "/api/texts", row.body);
    EXPECT_EQ(r.status, row.status) << r.body.substr(0, 200);
    if (row.error.empty()) {
      ++revision, ++kept;
      const auto listed = list();
      const auto& newest = listed.at("texts").as_array().at(0).as_object();
      EXPECT_EQ(newest.at("text").as_string().size(), row.keptBytes);
    } else {
      EXPECT_EQ(r.body, bj::serialize(bj::object{{"error", row.error}, {"ok", false}}) + "\n");
    }
    EXPECT_EQ(list().at("revision").as_int64(), revision);
    EXPECT_EQ(listedTexts().size(), kept);
  }
}

// The newest hundred are kept; their file, mode 0600, brings them back after a restart, and the
// state file is never touched by them.
TEST_P(Texts, HundredKeptAcrossARestart) {
  startAgent();
  const std::string state = slurp(world_.dataDir() / "state.json");
  ASSERT_FALSE(state.empty());
  for (int i = 0; i <= 100; ++i)
    send("texto " + std::to_string(i), i % 2 ? "iphone" : "pc");
  std::vector<std::string> want;
  for (int i = 100; i >= 1; --i)
    want.push_back("texto " + std::to_string(i));
  EXPECT_EQ(listedTexts(), want);
  const std::string before = call("GET", "/api/texts").body;
  EXPECT_EQ(slurp(world_.dataDir() / "state.json"), state);
  struct stat st {};
  ASSERT_EQ(::stat(textsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(world_.dataDir()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  restartAgent();
  EXPECT_EQ(call("GET", "/api/texts").body, before);
  EXPECT_EQ(polledRevision(), 101);
  // A removal is kept too, and the revision goes on from where it was.
  const std::string oldest(list().at("texts").as_array().back().as_object().at("id").as_string());
  EXPECT_EQ(call("POST", "/api/texts/remove", R"({"id":")" + oldest + R"("})").body,
            "{\"ok\":true,\"revision\":102}\n");
  restartAgent();
  want.pop_back();
  EXPECT_EQ(listedTexts(), want);
  EXPECT_EQ(polledRevision(), 102);
  EXPECT_EQ(slurp(world_.dataDir() / "state.json"), state);

  // A file that does not read as a whole gives no texts, and does not stop the agent.
  app_.reset();
  agent_->signal(SIGINT);
  ASSERT_EQ(agent_->waitForExit(), 0);
  agent_.reset();
  std::ofstream(textsFile(), std::ios::binary | std::ios::trunc)
      << "{\"revision\": 3, \"texts\": [";
  startAgent();
  EXPECT_EQ(call("GET", "/api/texts").body, "{\"ok\":true,\"revision\":0,\"texts\":null}\n");
}

TEST_P(Texts, TokenGate) {
  startAgent();
  struct Row {
    std::string method, target, body;
  } rows[] = {{"POST", "/api/texts", textBody("hola")},
              {"GET", "/api/texts", ""},
              {"POST", "/api/texts/remove", R"({"id":"x"})"}};
  for (const auto& row : rows) {
    const HttpReply r = call(row.method, row.target, row.body, false);
    EXPECT_EQ(r.status, 401) << row.target;
    EXPECT_EQ(r.body, "{\"error\":\"Sesión no válida\",\"ok\":false}\n");
  }
  EXPECT_EQ(call("GET", "/api/texts").body, "{\"ok\":true,\"revision\":0,\"texts\":null}\n");
  EXPECT_FALSE(fs::exists(textsFile()));
  EXPECT_EQ(agent_->err().find("Texto recibido"), std::string::npos);
}

} // namespace
} // namespace zuvo::test
