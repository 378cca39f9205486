// The "offset" query parameter of a chunk request, read by the rules below rather than strictly:
// the phone's page was written against this reading (an offset it cannot read counts as 0, and
// where the file stands elsewhere, the 409 that follows tells the page where), and pages already
// open must keep working.
#pragma once

#include <cstdint>
#include <string_view>

namespace zuvo::uploads {

// An optional "+" or "-", then decimal digits. Anything else (empty, a sign alone, spaces,
// other characters) gives 0. A number beyond the signed 64-bit range gives the largest or the
// smallest value, which no file size matches; digits are read from the left and the reading
// stops at the overflow, so "99999999999999999999x" is out of range, not malformed.
std::int64_t parseOffset(std::string_view s);

} // namespace zuvo::uploads
