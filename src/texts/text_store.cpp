#include "texts/text_store.hpp"

#include "base/random_hex.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "platform/platform.hpp"
#include "texts/text_rules.hpp"

namespace zuvo::texts {

std::string textsFileText(std::int64_t revision, const std::deque<TextEntry>& texts) {
  json::List list = json::List::made(texts.size());
  for (const auto& t : texts)
    list.push_back(entryForm(t));
  return json::indented(json::Record{{"revision", revision}, {"texts", std::move(list)}});
}

void TextStore::load(const std::filesystem::path& file) {
  file_ = file;
  const auto text = platform::readWholeFile(file);
  if (!text)
    return;
  std::int64_t revision = 0;
  std::vector<TextEntry> entries;
  const json::Fields fields = {{"revision", &revision},
                               {"texts", json::listOf(entries, entryFields)}};
  if (!json::decodeWhole(*text, fields))
    return;
  for (auto& t : entries) {
    if (t.ID.empty() || t.Text.empty())
      continue;
    t.From = knownOrigin(t.From);
    texts_.push_back(std::move(t));
    if (texts_.size() > kMaxTexts)
      texts_.pop_front();
  }
  revision_ = revision;
}

TextEntry TextStore::add(std::string text, std::string from, std::int64_t now) {
  std::unique_lock saving(oneSaveAtATime_);
  std::unique_lock lock(mu_);
  TextEntry t{randomHex(12), std::move(text), std::move(from), now};
  texts_.push_back(t);
  while (texts_.size() > kMaxTexts)
    texts_.pop_front();
  ++revision_;
  save(std::move(lock));
  return t;
}

bool TextStore::remove(std::string_view id) {
  std::unique_lock saving(oneSaveAtATime_);
  std::unique_lock lock(mu_);
  if (std::erase_if(texts_, [id](const TextEntry& t) { return t.ID == id; }) == 0)
    return false;
  ++revision_;
  save(std::move(lock));
  return true;
}

TextStore::Listing TextStore::list() const {
  std::lock_guard lock(mu_);
  return {revision_, {texts_.rbegin(), texts_.rend()}};
}

std::int64_t TextStore::revision() const {
  std::lock_guard lock(mu_);
  return revision_;
}

// Called with both locks held; lets go of mu_ once the file's text is made, so that lists go on
// while the disk works. The new text goes to a temporary file that is then renamed over the old
// one, so a crash or a full disk leaves the previous file whole. A failure is not reported: the
// texts in memory stay right and the next change writes them all again.
void TextStore::save(std::unique_lock<std::mutex> held) {
  const std::string text = textsFileText(revision_, texts_);
  held.unlock();
  auto temp = file_;
  temp += ".tmp-" + randomHex(6);
  if (!platform::writeWholeFile(temp, text, 0600) || !platform::renameReplacing(temp, file_))
    (void)platform::removeFile(temp);
}

} // namespace zuvo::texts
