// One HTTP/2 stream: its request and response, shared by the session (on the connection's
// strand) and the handler's thread. The handler-side objects are the same as on HTTP/1.1
// (ResponseStream, the Request); only the body reader is HTTP/2's own.
#pragma once

#include "http/body_block_pool.hpp"
#include "http/h2_fields.hpp"
#include "http/io_link.hpp"
#include "http/response_stream.hpp"

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zuvo::http {

// The request body as the session receives it in DATA frames. The bytes wait here until the
// handler reads them; only then are they handed back to flow control (through onDemand, which
// the session runs on its strand), so the client can never send more than the windows allow.
class H2BodyReader final : public BodyReader {
public:
  H2BodyReader(IoLink& link, std::shared_ptr<BodyBlockPool> pool, std::function<void()> onDemand)
      : link_(link), pool_(std::move(pool)), onDemand_(std::move(onDemand)) {}

  // The handler's side.
  Result<std::size_t> read(std::span<char> buf) override;

  // The strand's side; each takes the link's mutex.
  // Hands bytes to the handler and returns how many it has taken since it was last asked (they
  // go back to flow control). A handler waiting in read gets them straight into its buffer;
  // only what does not fit, or comes while it is busy, is queued here.
  // The handler is not woken here: the session wakes it once it has taken in all that one read
  // brought (wake), rather than once per DATA frame.
  std::size_t append(const std::uint8_t* data, std::size_t n);
  // With moreAtHand (the connection has more bytes to read right away), a handler waiting with
  // room left in its buffer is woken later, with more in it; never more than a few reads later,
  // in case those bytes are for other streams.
  void wake(bool moreAtHand = false);
  // Whether wake(true) might put the wake off now.
  bool couldPutOffWake();
  void end();                 // the client's END_STREAM
  void fail(std::string why); // reset or cut before the end
  struct Demand {
    std::size_t consumed = 0; // bytes read since the last call
    bool firstRead = false;   // the handler has begun reading
  };
  Demand takeDemand();
  // Drops what is buffered and returns how many bytes that was, with the bytes read but not yet
  // taken as demand: all of it is to be handed back to flow control.
  std::size_t dropUnread();

private:
  static constexpr std::size_t kChunk = BodyBlockPool::kBlockBytes;

  void demandLocked();
  bool putOffLocked() const;
  void queueLocked(const std::uint8_t* data, std::size_t n);
  // Copies from held_ into buf without the mutex; gives back the blocks it empties.
  std::size_t copyHeld(std::span<char> buf);

  IoLink& link_;
  const std::shared_ptr<BodyBlockPool> pool_; // the handler may outlive the session
  std::function<void()> onDemand_;
  // The handler's own: blocks it took from chunks_ in one go, so that it copies out of them
  // while the session goes on queueing (a copy under the mutex would hold the session up).
  std::deque<std::string> held_;
  std::size_t heldFront_ = 0; // read position in held_.front()

  // Under the link's mutex.
  std::deque<std::string> chunks_;
  // The buffer of a handler waiting in read while nothing is queued, and how much of it append
  // has filled; empty while the handler is not waiting.
  std::span<char> waiting_;
  std::size_t delivered_ = 0;
  std::size_t front_ = 0;    // read position in chunks_.front()
  std::size_t buffered_ = 0; // unread bytes in chunks_
  std::size_t inHand_ = 0;   // unread bytes in held_
  bool dropped_ = false;     // the session has handed every unread byte back
  int wakesPut_ = 0;         // wakes put off since the last one
  std::size_t consumed_ = 0;
  bool firstRead_ = false;
  bool reported_ = false; // firstRead_ has gone out in a Demand
  bool demandPosted_ = false;
  bool wakePending_ = false; // bytes came while the handler had none; it has not been woken yet
  bool ended_ = false;
  std::optional<Error> error_;
};

// A body block queued for DATA frames, read from `offset` on.
struct H2OutBlock {
  std::string bytes;
  std::size_t offset = 0;
  bool recycle = true; // goes back to the ResponseStream once sent
};

struct H2Stream {
  H2Stream(net::any_io_executor strand, std::int32_t streamId, std::size_t headerLimit,
           std::shared_ptr<BodyBlockPool> pool, std::function<void()> onDemand)
      : id(streamId), link(std::move(strand)), body(link, std::move(pool), std::move(onDemand)),
        fields(headerLimit) {}

  // The response body as nghttp2's data source: each DATA frame carries what the handler has
  // queued (out), marked NO_COPY, so that the session's send callback copies it once, straight
  // into the write buffer (moveDataTo). With nothing queued the source is deferred until the
  // handler writes or returns (the session resumes it); a handler that ended without completing
  // its body resets the stream (RST_STREAM(INTERNAL_ERROR)). While the response holds pieces
  // the session has not taken (refillOwed), the source calls onLow(the session's user data, the
  // stream) as soon as what is queued here is less than lowBytes past the next frame.
  using OnLow = void (*)(void* user, H2Stream&);
  nghttp2_data_provider dataSource(std::size_t lowBytes, OnLow onLow);
  // Appends the next `length` queued bytes to wire; a block sent whole goes back to the response,
  // which the handler may fill again.
  void moveDataTo(std::string& wire, std::size_t length);

  const std::int32_t id;
  IoLink link;
  H2BodyReader body;
  // Made once the request's header has arrived (HEAD or not decides the response's shape).
  std::optional<ResponseStream> response;
  std::optional<Request> request;

  // The strand's side only.
  H2RequestFields fields;
  std::deque<H2OutBlock> out;
  std::size_t outBytes = 0;
  std::optional<std::int64_t> declaredLength; // the request's Content-Length
  std::int64_t received = 0;                  // request body bytes so far
  std::optional<BodyEnd> end;                 // the handler's (or the session's own reply's) end
  bool started = false;                       // the request's header has arrived whole
  bool expectContinue = false;
  bool headSent = false;
  bool deferred = false;     // the data source waits for the handler
  bool refillOwed = false;   // the response holds pieces the session has not taken yet
  bool refillPosted = false; // onLow has asked for them; the session has not taken them yet
  std::size_t lowBytes = 0;
  OnLow onLow = nullptr;
  bool responseDone = false; // END_STREAM has gone out
  bool remoteEnded = false;  // the client's END_STREAM has arrived
  bool discarding = false;   // nobody reads the body any more: DATA goes straight back
  bool draining = false;     // the response is complete; the rest of the body may still come
  std::optional<net::steady_timer> drainLimit;
};

} // namespace zuvo::http
