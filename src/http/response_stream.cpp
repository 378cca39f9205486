/*
 * Turns a handler's header and body writes into queued pieces that the connection's strand takes
 * away. Body bytes gather in cur_ while the head is held back, until the body outgrows kSmallBody,
 * a block is pushed, or the handler flushes or returns; commit then queues the head, so it
 * precedes the body. The queue, the block count and the failure flag are shared under the link's
 * mutex, while the rest of the response state belongs to the handler's thread. The strand answers
 * with recycle for each written block, or with fail, which makes later writes return an error.
 */
#include "http/response_stream.hpp"

#include <algorithm>
#include <charconv>

namespace zuvo::http {

bool bodyAllowedForStatus(int status) {
  return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

namespace {

// A Content-Length value as HTTP defines it (1*DIGIT): decimal digits only, no sign, within int64.
std::optional<std::int64_t> parseLength(std::string_view s) {
  std::int64_t v = 0;
  if (s.empty() || s.front() == '+' || s.front() == '-')
    return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Stopping before the end rejects values such as "12a"; a number beyond int64 sets ec.
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return v;
}

} // namespace

ResponseStream::ResponseStream(IoLink& link, bool headRequest, std::function<void()> wake)
    : link_(link), wake_(std::move(wake)), headRequest_(headRequest) {}

Result<void> ResponseStream::failure() const {
  return zuvo::fail("http: connection closed");
}

void ResponseStream::writeHeader(int status) {
  // The first final status wins. Informational ones return before status_ is set, so a final one
  // can still follow; 101 counts as final.
  if (status_ != 0)
    return;
  if (status < 100 || status > 999)
    status = 500;
  if (status >= 100 && status < 200 && status != 101) {
    // An informational head goes out now; the handler may still change the header after it.
    ResponseHead h{.status = status,
                   .header = header_,
                   .contentLength = std::nullopt,
                   .bodyAllowed = false,
                   .informational = true};
    std::lock_guard lock(link_.mutex());
    if (failed_)
      return;
    queue_.emplace_back(std::move(h));
    wakeLocked();
    return;
  }
  status_ = status;
  bodyAllowed_ = !headRequest_ && bodyAllowedForStatus(status);
  // A copy, so what the handler changes in header_ from here on does not reach this response.
  frozen_ = header_;
  if (frozen_->has("Content-Length")) {
    const auto values = frozen_->values("Content-Length");
    declared_ = parseLength(values.front());
    // Repeated equal values collapse into one; "5" and "6" together leave no declared length, as
    // does a malformed value, and the field is dropped.
    if (std::any_of(values.begin(), values.end(),
                    [&](const std::string& v) { return v != values.front(); }))
      declared_.reset();
    frozen_->del("Content-Length");
    if (declared_)
      frozen_->set("Content-Length", std::to_string(*declared_));
  }
}

// Queues the final head, once per response and only after writeHeader, since it moves frozen_ out.
// It takes the mutex itself, so callers must not hold it, and it posts no wake: the block, flush
// or end that follows does.
void ResponseStream::commit(bool handlerDone) {
  committed_ = true;
  ResponseHead h;
  h.status = status_;
  h.header = std::move(*frozen_);
  h.handlerDone = handlerDone;
  frozen_.reset();
  h.header.del("Transfer-Encoding"); // the session frames the body itself
  if (!bodyAllowedForStatus(status_)) {
    h.header.del("Content-Length");
    if (status_ == 304)
      h.header.del("Content-Type");
  } else if (declared_) {
    h.contentLength = declared_;
  } else if (handlerDone && (!headRequest_ || written_ > 0)) {
    // The whole body is known here. A HEAD handler that wrote nothing gets no length, because 0
    // could contradict what a GET would return; one that wrote 120 bytes gets 120.
    h.contentLength = written_;
    h.header.set("Content-Length", std::to_string(written_));
  }
  h.bodyAllowed = bodyAllowed_;
  std::lock_guard lock(link_.mutex());
  if (!failed_)
    queue_.emplace_back(std::move(h));
}

Result<void> ResponseStream::write(std::string_view bytes) {
  if (status_ == 0)
    writeHeader(200);
  // A cheap early exit that may miss a failure just set; pushBlock checks failed_ again under the
  // lock.
  if (failedFast_.load(std::memory_order_relaxed))
    return failure();
  const auto n = static_cast<std::int64_t>(bytes.size());
  bool tooLong = false;
  if (declared_ && written_ + n > *declared_) {
    // With 10 bytes declared and 8 written, a write of 5 keeps 2 and then reports the error below.
    bytes = bytes.substr(0, static_cast<std::size_t>(*declared_ - written_));
    tooLong = true;
  }
  // Counted even when the body is dropped, so that a HEAD reply can still get a computed length.
  written_ += static_cast<std::int64_t>(bytes.size());
  while (bodyAllowed_ && !bytes.empty()) {
    const std::size_t take = blockRoom(bytes.size());
    cur_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (auto r = pushIfFull(); !r)
      return r;
  }
  if (!committed_ && static_cast<std::size_t>(written_) > kSmallBody)
    commit(false);
  if (tooLong)
    return zuvo::fail("http: wrote more than the declared Content-Length");
  return {};
}

Result<std::size_t> ResponseStream::writeFrom(std::size_t max, const Filler& fill) {
  if (status_ == 0)
    writeHeader(200);
  if (failedFast_.load(std::memory_order_relaxed))
    return std::unexpected(failure().error());
  // Bodies that are dropped, and bytes past a Content-Length, take write's way.
  if (!bodyAllowed_ || (declared_ && written_ + static_cast<std::int64_t>(max) > *declared_))
    return ResponseWriter::writeFrom(max, fill);
  const std::size_t want = blockRoom(max);
  const std::size_t at = cur_.size();
  Result<std::size_t> got = 0;
  // The filler writes behind the bytes already in the block, without zeroing the space first; on
  // an error the size returns to what it was.
  cur_.resize_and_overwrite(at + want, [&](char* p, std::size_t) {
    got = fill(std::span<char>(p + at, want));
    return at + (got ? std::min(*got, want) : 0);
  });
  if (!got)
    return got;
  const std::size_t n = std::min(*got, want);
  written_ += static_cast<std::int64_t>(n);
  if (auto r = pushIfFull(); !r)
    return std::unexpected(std::move(r.error()));
  if (!committed_ && static_cast<std::size_t>(written_) > kSmallBody)
    commit(false);
  return n;
}

std::size_t ResponseStream::blockRoom(std::size_t want) {
  if (cur_.empty())
    cur_.assign(kFrameRoom, '\0');
  // Never 0 for a nonzero want: a full block is pushed at once, and a failed push empties it, so
  // write's loop always advances.
  const std::size_t take = std::min(want, kFullBlock - cur_.size());
  // A body that stays small never takes a whole block's memory.
  if (cur_.capacity() < kFullBlock + kTrailRoom && cur_.size() + take > kSmallBody)
    cur_.reserve(kFullBlock + kTrailRoom);
  return take;
}

Result<void> ResponseStream::pushIfFull() {
  return cur_.size() == kFullBlock ? pushBlock() : Result<void>{};
}

std::string ResponseStream::freshBlock() {
  if (spare_.empty())
    return std::string(kFrameRoom, '\0');
  std::string b = std::move(spare_.back());
  spare_.pop_back();
  // Shrinking keeps the capacity, so a reused block needs no new allocation.
  b.resize(kFrameRoom);
  return b;
}

Result<void> ResponseStream::pushBlock() {
  // Must come before the lock, which commit takes itself, and before the block, so that the head
  // is queued first.
  if (!committed_)
    commit(false);
  std::unique_lock lock(link_.mutex());
  // Blocks the handler while kMaxBlocks blocks are queued or being written; a failure or a cut
  // link also ends the wait.
  link_.wait(lock, [&] { return blocksOut_ < kMaxBlocks || failed_ || link_.isCut(); });
  if (failed_ || link_.isCut()) {
    cur_.resize(kFrameRoom);
    return failure();
  }
  queue_.emplace_back(std::move(cur_));
  ++blocksOut_;
  cur_ = freshBlock();
  wakeLocked();
  return {};
}

Result<void> ResponseStream::flush() {
  if (status_ == 0)
    writeHeader(200);
  if (!committed_)
    commit(false);
  // More than the spare bytes means body bytes are waiting; pushBlock sends them even if the block
  // is not full, and wakes the session.
  if (cur_.size() > kFrameRoom)
    return pushBlock();
  std::lock_guard lock(link_.mutex());
  if (failed_ || link_.isCut())
    return failure();
  wakeLocked();
  return {};
}

void ResponseStream::finish() {
  if (status_ == 0)
    writeHeader(200);
  // Still uncommitted means a small body that was never flushed, so commit can compute its length.
  if (!committed_)
    commit(true);
  if (cur_.size() > kFrameRoom && !pushBlock())
    return;
  // With 10 bytes declared and 7 written the end is Short. Replies whose body is dropped, such as
  // those to HEAD, never count as short.
  const bool shortBody = bodyAllowed_ && declared_ && written_ < *declared_;
  std::lock_guard lock(link_.mutex());
  if (failed_)
    return;
  queue_.emplace_back(shortBody ? BodyEnd::Short : BodyEnd::Complete);
  wakeLocked();
}

void ResponseStream::abort() {
  if (!committed_) {
    // Nothing of the reply has gone out: what the handler left is dropped for a plain 500, and
    // an HTTP/1.1 connection closes after it (its request body may be half read).
    header_ = Header{};
    frozen_.reset();
    // Back to 0 so that writeHeader accepts the 500; the calls below then take the normal path and
    // give the reply a computed length of 22.
    status_ = 0;
    declared_.reset();
    written_ = 0;
    cur_.clear();
    header_.set("Content-Type", "text/plain; charset=utf-8");
    header_.set("X-Content-Type-Options", "nosniff");
    header_.set("Connection", "close");
    writeHeader(500);
    (void)write("Internal Server Error\n");
    finish();
    return;
  }
  std::lock_guard lock(link_.mutex());
  if (failed_)
    return;
  // Body bytes still in cur_ are not sent.
  queue_.emplace_back(BodyEnd::Aborted);
  wakeLocked();
}

void ResponseStream::wakeLocked() {
  // One posted wake covers all pieces queued until the next take. If post returns false, the next
  // piece tries again.
  if (!wakePending_)
    wakePending_ = link_.post(wake_);
}

// Expects an empty out. With a head and two blocks queued, the first call gives the head and one
// block, the second call the other block.
bool ResponseStream::take(ResponseOutput& out) {
  std::lock_guard lock(link_.mutex());
  bool any = false;
  while (!queue_.empty()) {
    Piece& p = queue_.front();
    if (auto* h = std::get_if<ResponseHead>(&p)) {
      out.heads.push_back(std::move(*h));
    } else if (auto* b = std::get_if<std::string>(&p)) {
      if (out.block)
        break; // one block per take; its end may still follow
      out.block = std::move(*b);
    } else {
      out.end = std::get<BodyEnd>(p);
    }
    queue_.pop_front();
    any = true;
    if (out.end)
      break;
  }
  // After a true the session comes back by itself, so the flag stays up and suppresses posts;
  // after a false the next piece must post.
  wakePending_ = any;
  return any;
}

void ResponseStream::recycle(std::string block) {
  link_.changeThenWake([&] {
    --blocksOut_;
    if (spare_.size() < kMaxBlocks)
      spare_.push_back(std::move(block));
    // With 8 blocks out, the sixth one returned leaves 2 and wakes the handler, though pushBlock
    // could go on from 7.
    return blocksOut_ <= kWakeAt;
  });
}

void ResponseStream::fail() {
  link_.changeThenWake([&] {
    failed_ = true;
    failedFast_.store(true, std::memory_order_relaxed);
    // Only blocks still queued are subtracted here; those the session has already taken are
    // counted down by recycle.
    for (const Piece& p : queue_)
      if (std::holds_alternative<std::string>(p))
        --blocksOut_;
    queue_.clear();
    return true;
  });
}

} // namespace zuvo::http
