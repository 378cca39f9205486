// Picking through a stand-in dialog: a "zenity" first on PATH that prints what the user chose,
// or ends as a dialog that could not be shown.
#include "json/write.hpp"
#include "offered/pick.hpp"
#include "offered_fixture.hpp"

#include <algorithm>
#include <thread>

namespace zuvo::offered {
namespace {

using platform::testing::ScopedEnv;
using platform::testing::writeScript;

// Only LF ends a line. CRs are dropped wherever they are, then white space is trimmed from both
// ends, including Unicode spaces such as U+00A0 and U+3000. Whatever is left empty is skipped.
// Bytes that are not valid UTF-8 stay as they are, since a file name may hold them.
TEST(PickedPaths, LinesTrimmedAndEmptyOnesSkipped) {
  struct Row {
    std::string out;
    std::vector<std::string> want;
  } rows[] = {
      {"", {}},
      {"\r\n\n  \r\n", {}},
      {"C:\\a.txt\r\nC:\\b c.txt\r\n", {"C:\\a.txt", "C:\\b c.txt"}},
      {"  /x/uno \t\n\n\t/x/dos\r", {"/x/uno", "/x/dos"}},
      {"/x/a\rb\n", {"/x/ab"}}, // every CR goes, not only at the end
      {"\xC2\xA0/x/menú (1).pdf\xE3\x80\x80\n", {"/x/menú (1).pdf"}}, // no-break and ideographic
      {"/x/last-without-newline", {"/x/last-without-newline"}},
      {"/x/bad\xFF \n", {"/x/bad\xFF"}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(pickedPaths(r.out), r.want) << r.out;
}

class Pick : public OfferedTest {
protected:
  Pick()
      : path_("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"), display_("DISPLAY", ":0"),
        wayland_("WAYLAND_DISPLAY", std::nullopt) {
    EXPECT_TRUE(platform::createDirectories(dir_ / "bin"));
  }

  // The dialog prints `out` and ends with `status` (zenity's cancel is 1 with nothing printed).
  void picker(const std::string& out, int status = 0, const std::string& first = "") {
    // The text goes inside single quotes in the script. A quote in it closes the string, adds an
    // escaped quote and opens it again: it's becomes it'\''s.
    std::string quoted;
    for (char c : out)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // The commands in `first` run before anything is printed. printf '%s' writes the text as it is
    // and adds no newline, so a test passes the line ends it wants.
    writeScript(dir_ / "bin" / "zenity",
                first + "printf '%s' '" + quoted + "'\nexit " + std::to_string(status) + "\n");
  }

  test::Recorder pick() {
    test::Recorder rec;
    pickFiles(reg(), rec);
    rec.finish();
    return rec;
  }

  // Ids are not known beforehand, so entries are found by path. The result points into the
  // registry, and is null when no entry has that path.
  const SendFile* byPath(const std::filesystem::path& p) {
    for (const auto& [id, f] : files_)
      if (f.Path == p.string())
        return &f;
    return nullptr;
  }

  ScopedEnv path_, display_, wayland_;
};

TEST_F(Pick, RegistersEachChosenFileInDialogOrder) {
  // Building a row also creates its file, with the given bytes and time. Sizes are counts of those
  // bytes, such as 4 for "m4v!".
  struct Want {
    std::filesystem::path path;
    std::string name, type;
    std::int64_t size, mod;
  } want[] = {
      {file("clip.MOV", "mov", 1600000001), "clip.MOV", "video/quicktime", 3, 1600000001},
      {file("movie.m4v", "m4v!", 1600000002), "movie.m4v", "video/mp4", 4, 1600000002},
      {file("movie.mp4", "mp4", 1600000003), "movie.mp4", "video/mp4", 3, 1600000003},
      {file("IMG_0001.HEIC", "heic", 1600000004), "IMG_0001.HEIC", "image/heic", 4, 1600000004},
      {file("photo.heif", "heif", 1600000005), "photo.heif", "image/heic", 4, 1600000005},
      {file("README", "read me", 1600000006), "README", "application/octet-stream", 7, 1600000006},
      {file("Old.Photos/notes", "n", 1600000007), "notes", "application/octet-stream", 1,
       1600000007},
      {file("archive.tar.gz", "gz", 1600000008), "archive.tar.gz", "application/gzip", 2,
       1600000008},
      {file("Café menú (1).pdf", "%PDF", 1600000009), "Café menú (1).pdf", "application/pdf", 4,
       1600000009},
  };
  ASSERT_TRUE(platform::createDirectories(dir_ / "a folder"));
  // The output opens with a blank line, a folder and a path that does not exist. Each real path
  // then comes with spaces around it and a blank line after it.
  std::string out =
      "\r\n  " + (dir_ / "a folder").string() + "\r\n" + (dir_ / "vanished.txt").string() + "\r\n";
  for (const auto& w : want)
    out += " \t" + w.path.string() + " \r\n\r\n";
  picker(out);

  const auto rec = pick();
  ASSERT_EQ(rec.status, 200) << rec.body;
  EXPECT_EQ(rec.sent.get("Content-Type"), "application/json; charset=utf-8");
  ASSERT_EQ(files_.size(), std::size(want)) << "the folder and the vanished path are skipped";
  // Built in the order of the dialog. The registry is keyed by id, so a reply made by walking it
  // would not reliably match.
  json::List listed;
  for (const auto& w : want) {
    const SendFile* f = byPath(w.path);
    ASSERT_NE(f, nullptr) << w.path;
    EXPECT_EQ(f->Name, w.name);
    EXPECT_EQ(f->Type, w.type) << w.name;
    EXPECT_EQ(f->Size, w.size) << w.name;
    EXPECT_EQ(f->ModUnix, w.mod) << w.name;
    // The key in the registry must be the same id that the entry carries.
    EXPECT_EQ(files_.count(f->ID), 1u);
    EXPECT_EQ(f->ID.size(), 24u);
    EXPECT_TRUE(std::ranges::all_of(f->ID, [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << f->ID;
    listed.push_back(replyForm(*f));
  }
  EXPECT_EQ(rec.body, json::replyBody(json::Object{{"files", listed}, {"ok", true}}));
  expectNoPath(rec.body);
  // One save covers all nine files. The saved state holds the full path, which the reply must not
  // show.
  EXPECT_EQ(saves_, 1);
  EXPECT_NE(stateText().find("\"path\": \"" + want[0].path.string() + "\""), std::string::npos)
      << stateText();
}

// Choosing nothing is a success: the reply has the null list of an empty registry and the state
// file is written again.
TEST_F(Pick, CancelRepliesNullAndStillRewritesTheState) {
  ASSERT_TRUE(platform::writeWholeFile(state_, "stale", 0600));
  for (int status : {1, 0}) { // zenity's cancel, and a dialog that ends well with nothing chosen
    picker("", status);
    const auto rec = pick();
    EXPECT_EQ(rec.status, 200);
    EXPECT_EQ(rec.body, "{\"files\":null,\"ok\":true}\n");
    EXPECT_EQ(stateText(),
              "{\n  \"token\": \"" + std::string(kToken) + "\",\n  \"files\": null\n}");
  }
  // Blank lines count as nothing chosen, and this third pick brings the number of saves to 3.
  picker("\r\n   \n\n"); // blank lines only
  EXPECT_EQ(pick().body, "{\"files\":null,\"ok\":true}\n");
  EXPECT_EQ(saves_, 3);
  EXPECT_TRUE(files_.empty());
}

TEST_F(Pick, FailingDialogReplies500AndChangesNothing) {
  const auto kept = file("kept.txt", "x");
  // The dialog prints the path of this same entry. Treating a failure as a choice would add a
  // second entry under a new id, which the count at the end would show.
  files_["a"] = SendFile{"a", "kept.txt", kept.string(), 1, 1600000000, "text/plain"};
  ASSERT_TRUE(platform::writeWholeFile(state_, "as it was", 0600));
  // Status 1 is a cancel only when nothing was printed; with a path in the output it is a failure
  // like any other status. The paths printed by a failed dialog are not used.
  struct Row {
    std::string out;
    int status;
  } rows[] = {{"", 5}, {kept.string() + "\n", 1}, {kept.string() + "\n", 255}};
  for (const auto& row : rows) {
    picker(row.out, row.status);
    const auto rec = pick();
    EXPECT_EQ(rec.status, 500) << row.status;
    EXPECT_EQ(rec.sent.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(rec.body, "{\"error\":\"No pude abrir el selector\",\"ok\":false}\n");
  }
  std::filesystem::remove(dir_ / "bin" / "zenity"); // no dialog program at all
  EXPECT_EQ(pick().status, 500);
  {
    ScopedEnv noDisplay("DISPLAY", std::nullopt); // nowhere to show one
    picker(kept.string() + "\n");
    EXPECT_EQ(pick().status, 500);
  }
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(stateText(), "as it was");
  ASSERT_EQ(files_.size(), 1u);
  EXPECT_EQ(files_.begin()->second.Path, kept.string());
}

// The id does not come from the path: each pick gives the file a new one, and both entries stay.
TEST_F(Pick, SameFileTwiceIsOfferedTwice) {
  const auto f = file("twice.txt", "hello");
  picker(f.string() + "\n");
  const auto first = pick();
  const auto second = pick();
  ASSERT_EQ(files_.size(), 2u);
  const auto& a = files_.begin()->second;
  const auto& b = std::next(files_.begin())->second;
  EXPECT_NE(a.ID, b.ID);
  EXPECT_EQ(a.Path, b.Path);
  EXPECT_NE(first.body, second.body);
  // The registry's order does not tell which entry was picked first, so the first reply decides
  // it. The other id must be missing there and present in the second reply.
  const bool aFirst = first.body.find(a.ID) != std::string::npos;
  EXPECT_EQ(first.body.find(aFirst ? b.ID : a.ID), std::string::npos);
  EXPECT_NE(second.body.find(aFirst ? b.ID : a.ID), std::string::npos);
}

// While the dialog is open the registry stays free: the stand-in waits for the test to take the
// write lock and let it go before it answers.
TEST_F(Pick, NoLockIsHeldWhileTheDialogIsOpen) {
  const auto f = file("later.txt", "x");
  const auto started = dir_ / "started", go = dir_ / "go";
  // The loop gives up after 3000 waits of 0.01 seconds, about 30 seconds, so the script ends even
  // if "go" never appears.
  picker(f.string() + "\n", 0,
         ": > '" + started.string() + "'\ni=0\nwhile [ ! -e '" + go.string() +
             "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n");
  // Belongs to the picking thread until join(); the test reads it only after that.
  test::Recorder rec;
  std::thread picking([&] { pickFiles(reg(), rec); });
  const bool dialogOpen = platform::testing::waitForFile(started);
  const bool locked = mu_.try_lock();
  if (locked) {
    files_["meanwhile"] = SendFile{"meanwhile", "m", f.string(), 1, 1, "text/plain"};
    mu_.unlock();
  }
  // Written whether or not the lock was obtained, or join() would wait for the script to give up.
  // The checks before join() must not leave the test early, since destroying a thread that was not
  // joined ends the whole program.
  EXPECT_TRUE(platform::writeWholeFile(go, "", 0644));
  picking.join();
  EXPECT_TRUE(dialogOpen);
  EXPECT_TRUE(locked) << "the write lock was held while the dialog was open";
  EXPECT_EQ(rec.status, 200);
  // The entry added meanwhile and the picked file are both there, so the pick adds to the registry
  // as it is when the dialog ends.
  EXPECT_EQ(files_.size(), 2u);
}

} // namespace
} // namespace zuvo::offered
