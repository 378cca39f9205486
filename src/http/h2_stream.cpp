#include "http/h2_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zuvo::http {

Result<std::size_t> H2BodyReader::read(std::span<char> buf) {
  if (buf.empty())
    return 0;
  std::unique_lock lock(link_.mutex());
  if (!firstRead_) {
    firstRead_ = true;
    demandLocked(); // a client waiting for "100 Continue" gets it now
  }
  if (held_.empty()) {
    if (buffered_ == 0 && !ended_ && !error_ && !link_.isCut()) {
      // Nothing queued: the session's next DATA frames go straight into buf, which saves a
      // copy through the queue whenever the handler keeps up with the network.
      waiting_ = buf;
      delivered_ = 0;
      link_.wait(lock, [&] {
        return (delivered_ > 0 && !wakePending_) || ended_ || error_ || link_.isCut();
      });
      waiting_ = {};
      if (const std::size_t n = std::exchange(delivered_, 0); n > 0)
        return n; // counted as read by append already
    }
    link_.wait(lock, [&] { return buffered_ > 0 || ended_ || error_ || link_.isCut(); });
  }
  if (error_)
    return std::unexpected(*error_);
  if (held_.empty()) {
    if (buffered_ == 0) {
      if (ended_)
        return 0;
      return zuvo::fail("http: connection closed");
    }
    // All that is queued changes hands at once; the session starts a new block for what comes.
    held_.swap(chunks_);
    heldFront_ = std::exchange(front_, 0);
    inHand_ = std::exchange(buffered_, 0);
  }
  lock.unlock();
  const std::size_t n = copyHeld(buf);
  lock.lock();
  if (!dropped_) {
    inHand_ -= n;
    consumed_ += n;
  }
  // While bytes keep arriving the session picks the count up with them (append); only a
  // reader that has emptied the buffer must ask, or a client out of window would wait forever.
  if (held_.empty() && buffered_ == 0)
    demandLocked();
  return n;
}

std::size_t H2BodyReader::copyHeld(std::span<char> buf) {
  std::size_t n = 0;
  while (n < buf.size() && !held_.empty()) {
    std::string& c = held_.front();
    const std::size_t take = std::min(buf.size() - n, c.size() - heldFront_);
    std::memcpy(buf.data() + n, c.data() + heldFront_, take);
    n += take;
    heldFront_ += take;
    if (heldFront_ == c.size()) {
      pool_->give(std::move(c));
      held_.pop_front();
      heldFront_ = 0;
    }
  }
  return n;
}

void H2BodyReader::demandLocked() {
  if (!demandPosted_)
    demandPosted_ = link_.post(onDemand_);
}

std::size_t H2BodyReader::append(const std::uint8_t* data, std::size_t n) {
  std::lock_guard lock(link_.mutex());
  if (buffered_ == 0 && delivered_ < waiting_.size()) {
    const std::size_t take = std::min(n, waiting_.size() - delivered_);
    std::memcpy(waiting_.data() + delivered_, data, take);
    if (delivered_ == 0)
      wakePending_ = true;
    delivered_ += take;
    consumed_ += take; // in the handler's hands already
    data += take;
    n -= take;
  }
  if (n > 0)
    queueLocked(data, n);
  return std::exchange(consumed_, 0);
}

void H2BodyReader::queueLocked(const std::uint8_t* data, std::size_t n) {
  if (buffered_ == 0 && delivered_ == 0)
    wakePending_ = true;
  buffered_ += n;
  while (n > 0) {
    if (chunks_.empty() || chunks_.back().size() == kChunk)
      chunks_.push_back(pool_->take());
    std::string& c = chunks_.back();
    const std::size_t take = std::min(n, kChunk - c.size());
    c.append(reinterpret_cast<const char*>(data), take);
    data += take;
    n -= take;
  }
}

bool H2BodyReader::putOffLocked() const {
  // A read of the session brings 64 KiB at most; the handler's buffer may hold far more.
  constexpr int kMaxPutOff = 15;
  return wakePending_ && buffered_ == 0 && delivered_ < waiting_.size() && wakesPut_ < kMaxPutOff;
}

bool H2BodyReader::couldPutOffWake() {
  std::lock_guard lock(link_.mutex());
  return putOffLocked();
}

void H2BodyReader::wake(bool moreAtHand) {
  link_.changeThenWake([&] {
    if (moreAtHand && putOffLocked()) {
      ++wakesPut_;
      return false;
    }
    wakesPut_ = 0;
    return std::exchange(wakePending_, false);
  });
}

void H2BodyReader::end() {
  link_.changeThenWake([&] {
    ended_ = true;
    return true;
  });
}

void H2BodyReader::fail(std::string why) {
  link_.changeThenWake([&] {
    if (ended_ && buffered_ == 0 && inHand_ == 0)
      return false; // the body was whole; nothing is lost
    error_ = Error{std::move(why)};
    return true;
  });
}

H2BodyReader::Demand H2BodyReader::takeDemand() {
  std::lock_guard lock(link_.mutex());
  Demand d{consumed_, firstRead_ && !reported_};
  reported_ = firstRead_;
  consumed_ = 0;
  demandPosted_ = false;
  return d;
}

std::size_t H2BodyReader::dropUnread() {
  std::lock_guard lock(link_.mutex());
  // What the handler holds is counted here too; it stops counting what it reads of it.
  const std::size_t n = buffered_ + inHand_ + consumed_;
  for (std::string& c : chunks_)
    pool_->give(std::move(c));
  chunks_.clear();
  front_ = 0;
  buffered_ = 0;
  inHand_ = 0;
  consumed_ = 0;
  dropped_ = true;
  return n;
}

namespace {

// How much of the queued body the next DATA frame carries, at most length.
ssize_t readData(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t length,
                 std::uint32_t* flags, nghttp2_data_source* source, void* user) {
  H2Stream& st = *static_cast<H2Stream*>(source->ptr);
  if (st.refillOwed && st.outBytes < st.lowBytes + length)
    st.onLow(user, st);
  if (st.outBytes == 0) {
    if (!st.end) {
      st.deferred = true; // resumed when the handler writes or returns
      return NGHTTP2_ERR_DEFERRED;
    }
    if (*st.end != BodyEnd::Complete)
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE; // RST_STREAM(INTERNAL_ERROR)
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  const std::size_t n = std::min(length, st.outBytes);
  *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
  if (n == st.outBytes && st.end == BodyEnd::Complete)
    *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

} // namespace

nghttp2_data_provider H2Stream::dataSource(std::size_t low, OnLow onLowFn) {
  lowBytes = low;
  onLow = onLowFn;
  nghttp2_data_provider source{};
  source.source.ptr = this;
  source.read_callback = readData;
  return source;
}

void H2Stream::moveDataTo(std::string& wire, std::size_t length) {
  while (length > 0) {
    H2OutBlock& b = out.front();
    const std::size_t take = std::min(length, b.bytes.size() - b.offset);
    wire.append(b.bytes, b.offset, take);
    b.offset += take;
    outBytes -= take;
    length -= take;
    if (b.offset == b.bytes.size()) {
      if (b.recycle && response)
        response->recycle(std::move(b.bytes));
      out.pop_front();
    }
  }
}

} // namespace zuvo::http
