// The texts passed between the phone and the PC: at most kMaxTexts in memory, mirrored in their
// own file in the data folder so that they survive a restart. The store has its own lock; the
// offered-file registry's lock and the state file have nothing to do with it.
#pragma once

#include "texts/text_entry.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::texts {

// The file's name in the data folder.
inline constexpr std::string_view kTextsFile = "texts.json";

class TextStore {
public:
  // Takes what the file holds (start-up only, before any handler runs) and keeps the path for
  // the saves. A file that is missing or does not decode as a whole gives no texts; entries
  // without an id or a text are left out, and only the newest kMaxTexts are kept.
  void load(const std::filesystem::path& file);

  // Keeps the text (already checked) as the newest one and pushes out the oldest beyond
  // kMaxTexts; the file is written before this returns. Gives the entry as kept.
  TextEntry add(std::string text, std::string from, std::int64_t now);
  // Forgets the text with that id and writes the file; false when no text had the id (then
  // nothing changes).
  bool remove(std::string_view id);

  struct Listing {
    std::int64_t revision = 0;
    std::vector<TextEntry> newestFirst;
  };
  Listing list() const;

  // Moves on with every change, and is kept in the file, so a page that saw one value knows the
  // texts changed when it sees another, across restarts of the agent too.
  std::int64_t revision() const;

private:
  void save(std::unique_lock<std::mutex> held);

  mutable std::mutex mu_;     // guards texts_ and revision_
  std::mutex oneSaveAtATime_; // taken before mu_ by every change, so the file's writes come in
                              // the order of the changes they carry
  std::filesystem::path file_;
  std::deque<TextEntry> texts_; // oldest first
  std::int64_t revision_ = 0;
};

// The file's text: {"revision": N, "texts": [oldest first]} in the state file's indented layout.
std::string textsFileText(std::int64_t revision, const std::deque<TextEntry>& texts);

} // namespace zuvo::texts
