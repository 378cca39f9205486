// The ResponseWriter that handlers write to, the same for HTTP/1.1 and HTTP/2. It runs on the
// handler's thread and hands the response to the connection's strand as a queue of pieces: the
// head, body blocks of up to kBlockBytes, and the end. The protocol session takes the pieces,
// frames them for its wire, and gives each block back once it is written.
//
// Memory stays bounded: at most kMaxBlocks blocks are out at a time (one being written, the
// others waiting) besides the one the handler fills, so a slow client blocks the handler's write
// instead of growing the queue, while file reads and socket writes still overlap. A blocked
// handler wakes only once all but kWakeAt blocks are back, so it fills several per wake-up
// instead of one per write: thread switches cost more than the bytes they move.
//
// The strand is posted to only when the session waits for pieces. A session that took something
// takes again once it has dealt with it (written it, or nearly sent it), so what the handler
// queues meanwhile waits for it without waking its thread.
//
// The body's framing: a handler that returns before writing more than kSmallBody bytes, without a
// Content-Length of its own, gets one computed, so the small replies that are most of the traffic
// go out with a length the client can check and a connection it can reuse; longer bodies stream
// (chunked on HTTP/1.1) instead of being held in memory. A Content-Length that the handler sets is
// honoured: extra bytes are refused and a short body ends with BodyEnd::Short, after which the
// connection cannot be reused.
#pragma once

#include "http/handler.hpp"
#include "http/io_link.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zuvo::http {

struct ResponseHead {
  int status = 200;
  Header header; // as the handler left it; Content-Length set when the length is known
  std::optional<std::int64_t> contentLength; // nullopt: the body streams to its end
  bool bodyAllowed = true;                   // false for HEAD requests and 1xx, 204, 304
  bool informational = false;                // a 1xx head, sent ahead of the final one
  bool handlerDone = false;                  // the handler had returned when the head was made
};

enum class BodyEnd {
  Complete, // every byte promised was written
  Short,    // fewer bytes than the handler's Content-Length: the connection must close
  Aborted,  // the handler threw: the connection closes without completing the body
};

// What the session takes from the queue in one go.
struct ResponseOutput {
  std::vector<ResponseHead> heads;
  // kFrameRoom spare bytes, then the body bytes; the session may write its framing into the
  // spare bytes and append up to kTrailRoom bytes, so one block goes out as one buffer.
  std::optional<std::string> block;
  std::optional<BodyEnd> end;
};

class ResponseStream final : public ResponseWriter {
public:
  // Large enough that the hand-off to the strand and the socket write come rarely; small enough
  // that what one write puts on the wire is still in the CPU's cache when the client reads it
  // (a download in 256 KiB blocks cost curl a tenth to a fifth more CPU per byte here).
  static constexpr std::size_t kBlockBytes = 128 * 1024;
  static constexpr std::size_t kFrameRoom = 16;
  static constexpr std::size_t kTrailRoom = 16;
  static constexpr std::size_t kSmallBody = 4096;
  // A download runs with the queue full, the client being the slower side: eight blocks let the
  // handler sleep through six writes at a time, two waiting blocks covering its wake-up.
  static constexpr std::size_t kMaxBlocks = 8;
  static constexpr std::size_t kWakeAt = 2;

  // wake runs on the strand (posted through the link) when new pieces wait to be taken and the
  // session is not coming back for them on its own (see take).
  ResponseStream(IoLink& link, bool headRequest, std::function<void()> wake);

  // ---- The handler's side.
  Header& header() override { return header_; }
  void writeHeader(int status) override;
  Result<void> write(std::string_view bytes) override;
  // Reads straight into the block being filled.
  Result<std::size_t> writeFrom(std::size_t max, const Filler& fill) override;
  Result<void> flush() override;
  // The engine calls one of these when the handler has returned (or thrown). After a throw,
  // abort answers 500 when nothing of the reply has been queued yet, and otherwise ends the
  // exchange unfinished (BodyEnd::Aborted).
  void finish();
  void abort();
  // Whether the final head has been queued (a 100 Continue is pointless after it).
  bool committed() const { return committed_; }

  // ---- The strand's side.
  // Moves what is queued into out (one block at most); false when nothing is. After a true, the
  // session must take again once it is done with what it got: nothing queued meanwhile wakes it.
  // After a false, the next piece queued does.
  bool take(ResponseOutput& out);
  // Gives a written block's storage back for reuse.
  void recycle(std::string block);
  // The connection cannot take more: queued pieces are dropped and the handler's writes fail.
  void fail();

private:
  using Piece = std::variant<ResponseHead, std::string, BodyEnd>;

  static constexpr std::size_t kFullBlock = kFrameRoom + kBlockBytes;

  void commit(bool handlerDone);
  // Makes the block being filled ready for up to `want` more bytes; gives how many fit in it.
  std::size_t blockRoom(std::size_t want);
  // Passes the block on once it is full.
  Result<void> pushIfFull();
  Result<void> pushBlock();
  std::string freshBlock(); // under the lock
  void wakeLocked();
  Result<void> failure() const;

  IoLink& link_;
  std::function<void()> wake_;
  const bool headRequest_;

  // Only the handler's thread touches these.
  Header header_;
  std::optional<Header> frozen_; // the header as it was at writeHeader
  int status_ = 0;               // 0 until writeHeader
  bool bodyAllowed_ = true;
  bool committed_ = false;
  std::optional<std::int64_t> declared_;
  std::int64_t written_ = 0;
  std::string cur_;

  // Shared with the strand, under the link's mutex.
  std::deque<Piece> queue_;
  std::vector<std::string> spare_;
  std::size_t blocksOut_ = 0;
  bool wakePending_ = false; // a wake is posted, or the session will take again on its own
  bool failed_ = false;
  std::atomic<bool> failedFast_{false}; // failed_ without the lock, for the common write
};

// RFC 9110: 1xx, 204 and 304 responses carry no body.
bool bodyAllowedForStatus(int status);

} // namespace zuvo::http
