/*
 * Ties each TextEntry member to its JSON key, by value for writing and by pointer for reading, so
 * the entry given to entryFields must outlive the decoding.
 */
#include "texts/text_entry.hpp"

namespace zuvo::texts {

json::Record entryForm(const TextEntry& t) {
  return {{"id", t.ID}, {"text", t.Text}, {"from", t.From}, {"time", t.Time}};
}

json::Fields entryFields(TextEntry& t) {
  return {{"id", &t.ID}, {"text", &t.Text}, {"from", &t.From}, {"time", &t.Time}};
}

} // namespace zuvo::texts
