// The JSON reader on what a phone sends: the body of an upload's start (the whole record) and of
// its finish (only "id"), read through the request body under the 1 MiB limit.
//
// Input: one byte that chooses how many bytes each read of the body returns (0: all at once),
// then the body. The body is decoded once in those pieces and once whole; piece boundaries must
// not change the outcome, and a record that decodes must come back the same after it has been
// written as the record file and read again.
#include "http/json_body.hpp"

#include "json/read.hpp"
#include "json/write.hpp"
#include "support/fuzz_target.hpp"
#include "support/input.hpp"
#include "uploads/protocol.hpp"
#include "uploads/upload_meta.hpp"

#include <algorithm>
#include <limits>

namespace {

using namespace zuvo;

// A request body that hands out at most `piece` bytes per read.
class PieceReader final : public http::BodyReader {
public:
  PieceReader(std::string_view text, std::size_t piece) : rest_(text), piece_(piece) {}
  Result<std::size_t> read(std::span<char> buf) override {
    const std::size_t n = std::min({buf.size(), rest_.size(), piece_});
    std::copy_n(rest_.data(), n, buf.data());
    rest_.remove_prefix(n);
    return n;
  }

private:
  std::string_view rest_;
  std::size_t piece_;
};

bool same(const uploads::UploadMeta& a, const uploads::UploadMeta& b) {
  return a.ID == b.ID && a.Name == b.Name && a.Size == b.Size && a.Type == b.Type &&
         a.Modified == b.Modified && a.Created == b.Created;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t p = in.byte();
  const std::size_t piece = p == 0 ? std::numeric_limits<std::size_t>::max() : p;
  const std::string_view body = in.rest();

  uploads::UploadMeta inPieces;
  PieceReader reader(body, piece);
  const bool okInPieces =
      http::decodeJsonBody(reader, uploads::metaFields(inPieces), uploads::kJsonBodyLimit)
          .has_value();
  uploads::UploadMeta whole;
  const bool okWhole =
      json::decodeFirst(body, uploads::metaFields(whole), uploads::kJsonBodyLimit).has_value();
  FUZZ_CHECK(okInPieces == okWhole);
  FUZZ_CHECK(same(inPieces, whole));

  if (okWhole) {
    const std::string written = json::compact(uploads::metaRecord(whole));
    uploads::UploadMeta again;
    FUZZ_CHECK(json::decodeWhole(written, uploads::metaFields(again)).has_value());
    FUZZ_CHECK(same(again, whole));
  }

  // The finish body: only "id" counts, and a failure leaves it empty or partly filled.
  std::string id;
  PieceReader finishReader(body, piece);
  (void)http::decodeJsonBody(finishReader, {{"id", &id}}, uploads::kJsonBodyLimit);
  if (okWhole)
    FUZZ_CHECK(id == whole.ID);
  return 0;
}
