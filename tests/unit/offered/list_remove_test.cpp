/*
 * Runs the list and remove handlers on the fixture's registry and checks both the reply and what
 * is left behind. A list compares each entry with the disk, corrects its size and time, drops it
 * if the file has vanished, and replies newest first without saving. A remove drops one entry by
 * id and saves each time, whether or not it found anything. Expected lists are built from the
 * registry after the call, so they hold the corrected values.
 */
#include "json/write.hpp"
#include "offered/list_remove.hpp"
#include "offered_fixture.hpp"

namespace zuvo::offered {
namespace {

class ListRemove : public OfferedTest {
protected:
  test::Recorder list() {
    test::Recorder rec;
    listFiles(reg(), rec);
    rec.finish();
    return rec;
  }
  test::Recorder remove(const std::string& target) {
    const auto req = test::makeRequest("POST", target);
    test::Recorder rec;
    removeFile(reg(), rec, req.request);
    rec.finish();
    return rec;
  }
  // Offers the file under the id with a size and time that the next list must correct.
  SendFile& offer(const std::string& id, const std::filesystem::path& p) {
    // The -1 values cannot match a real file, so a list that skipped the refresh would show them.
    return files_[id] = SendFile{id, p.filename().string(), p.string(), -1, -1, "text/plain"};
  }
  // Takes pointers into the registry, in the order the reply must have. The entries are read when
  // this is called, so call it after list().
  std::string listed(std::initializer_list<const SendFile*> entries) {
    json::List l;
    for (const auto* f : entries)
      l.push_back(replyForm(*f));
    return json::replyBody(json::Object{{"files", std::move(l)}, {"ok", true}});
  }
};

TEST_F(ListRemove, EmptyRegistryListsNull) {
  const auto rec = list();
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.sent.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(rec.body, "{\"files\":null,\"ok\":true}\n");
}

// The times rise in the order a, b, c, so newest first is the reverse of the id order and the two
// cannot be confused.
TEST_F(ListRemove, RefreshesPrunesAndListsNewestFirstWithoutSaving) {
  const auto a = file("a.txt", "aaaa", 1600000100);
  const auto b = file("b.txt", "bb", 1600000200);
  const auto c = file("c <&>.txt", "c", 1600000300);
  offer("ida", a);
  offer("idb", b);
  offer("idc", c);

  auto rec = list();
  EXPECT_EQ(rec.body, listed({&files_["idc"], &files_["idb"], &files_["ida"]}));
  EXPECT_EQ(files_["ida"].Size, 4);
  EXPECT_EQ(files_["ida"].ModUnix, 1600000100);
  EXPECT_NE(rec.body.find("c \\u003c\\u0026\\u003e.txt"), std::string::npos) << rec.body;
  expectNoPath(rec.body);

  // a grows and becomes the newest; b is deleted on the PC.
  file("a.txt", "aaaaaaaaaa", 1600000400);
  ASSERT_TRUE(platform::removeFile(b));
  rec = list();
  // The count is asserted before files_[...] is used again, because operator[] would add a missing
  // entry and hide that it had been dropped. For the same reason idb is looked up with contains().
  ASSERT_EQ(files_.size(), 2u);
  EXPECT_FALSE(files_.contains("idb"));
  EXPECT_EQ(files_["ida"].Size, 10);
  EXPECT_EQ(files_["ida"].ModUnix, 1600000400);
  EXPECT_EQ(rec.body, listed({&files_["ida"], &files_["idc"]}));
  expectNoPath(rec.body);

  EXPECT_EQ(saves_, 0);
  EXPECT_FALSE(platform::statPath(state_)) << "a list never writes the state file";
}

// Something still exists at the path, so the entry does not count as vanished and stays in both
// the registry and the reply.
TEST_F(ListRemove, PathThatBecameAFolderStays) {
  const auto p = file("was-a-file", "x");
  offer("id", p);
  ASSERT_TRUE(platform::removeFile(p));
  ASSERT_TRUE(platform::createDirectories(p));
  const auto rec = list();
  ASSERT_TRUE(files_.contains("id"));
  EXPECT_EQ(rec.body, listed({&files_["id"]}));
}

TEST_F(ListRemove, WriteLockIsHeldUntilTheReplyIsWritten) {
  offer("id", file("f.txt", "x"));
  bool sharedWhileWriting = true;
  WatchedWriter w([&] {
    sharedWhileWriting = mu_.try_lock_shared();
    if (sharedWhileWriting)
      mu_.unlock_shared();
  });
  listFiles(reg(), w);
  EXPECT_EQ(w.rec.status, 200);
  EXPECT_FALSE(sharedWhileWriting);
}

// The rows run in order on one registry. The fifth removes "gone", and the sixth asks for it again
// and must get the same answer as if it had been there.
TEST_F(ListRemove, RemoveAlwaysRepliesOkAndSaves) {
  const auto keep = file("keep.txt", "k");
  const auto gone = file("gone.txt", "g");
  offer("keep", keep);
  offer("gone", gone);
  struct Row {
    std::string target;
    std::vector<std::string> left;
  } rows[] = {
      {"/api/remove?id=nobody", {"gone", "keep"}},
      {"/api/remove", {"gone", "keep"}},
      {"/api/remove?id=", {"gone", "keep"}},
      {"/api/remove?id=nobody&id=gone", {"gone", "keep"}}, // the first value counts
      {"/api/remove?x=1&id=gone", {"keep"}},
      {"/api/remove?id=gone", {"keep"}},
  };
  int saves = 0;
  for (const auto& row : rows) {
    // Known text is put in the state file before each request, so that a rewrite shows even when
    // no entry was removed.
    ASSERT_TRUE(platform::writeWholeFile(state_, "old", 0600));
    const auto rec = remove(row.target);
    EXPECT_EQ(rec.status, 200) << row.target;
    EXPECT_EQ(rec.sent.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(rec.body, "{\"ok\":true}\n") << row.target;
    EXPECT_EQ(saves_, ++saves) << row.target;
    EXPECT_NE(stateText(), "old") << row.target;
    // Ids are collected in the registry's own order, which the rows expect to be sorted.
    std::vector<std::string> left;
    for (const auto& [id, f] : files_)
      left.push_back(id);
    EXPECT_EQ(left, row.left) << row.target;
  }
  EXPECT_TRUE(platform::statPath(gone)) << "the file on the PC is never touched";
  EXPECT_EQ(stateText().find("gone.txt"), std::string::npos);
  EXPECT_NE(stateText().find("keep.txt"), std::string::npos);
}

} // namespace
} // namespace zuvo::offered
