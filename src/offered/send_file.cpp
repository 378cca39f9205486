/*
 * Lists a SendFile's members under their JSON keys, as values for writing and as pointers for
 * reading.
 */
#include "offered/send_file.hpp"

namespace zuvo::offered {

json::Record replyForm(const SendFile& f) {
  return {
      {"id", f.ID}, {"name", f.Name}, {"size", f.Size}, {"modified", f.ModUnix}, {"type", f.Type}};
}

json::Record stateForm(const SendFile& f) {
  return {{"id", f.ID},     {"name", f.Name},        {"path", f.Path},
          {"size", f.Size}, {"modified", f.ModUnix}, {"type", f.Type}};
}

// Uses the same keys as stateForm, so the two must change together; f must outlive the result.
json::Fields stateFields(SendFile& f) {
  return {{"id", &f.ID},     {"name", &f.Name},        {"path", &f.Path},
          {"size", &f.Size}, {"modified", &f.ModUnix}, {"type", &f.Type}};
}

} // namespace zuvo::offered
