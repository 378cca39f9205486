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
  link_.cv().wait(lock, [&] { return buffered_ > 0 || ended_ || error_ || link_.isCut(); });
  if (error_)
    return std::unexpected(*error_);
  if (buffered_ == 0) {
    if (ended_)
      return 0;
    return zuvo::fail("http: connection closed");
  }
  std::size_t n = 0;
  while (n < buf.size() && buffered_ > 0) {
    const std::string& c = chunks_.front();
    const std::size_t take = std::min(buf.size() - n, c.size() - front_);
    std::memcpy(buf.data() + n, c.data() + front_, take);
    n += take;
    front_ += take;
    buffered_ -= take;
    if (front_ == c.size()) {
      if (spare_.size() < kSpareChunks) {
        spare_.push_back(std::move(chunks_.front()));
        spare_.back().clear();
      }
      chunks_.pop_front();
      front_ = 0;
    }
  }
  consumed_ += n;
  // While bytes keep arriving the session picks the count up with them (append); only a
  // reader that has emptied the buffer must ask, or a client out of window would wait forever.
  if (buffered_ == 0)
    demandLocked();
  return n;
}

void H2BodyReader::demandLocked() {
  if (!demandPosted_)
    demandPosted_ = link_.post(onDemand_);
}

std::size_t H2BodyReader::append(const std::uint8_t* data, std::size_t n) {
  std::lock_guard lock(link_.mutex());
  const std::size_t consumed = std::exchange(consumed_, 0);
  const bool wasEmpty = buffered_ == 0;
  buffered_ += n;
  while (n > 0) {
    if (chunks_.empty() || chunks_.back().size() == kChunk) {
      if (spare_.empty()) {
        chunks_.emplace_back();
        chunks_.back().reserve(kChunk);
      } else {
        chunks_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
    }
    std::string& c = chunks_.back();
    const std::size_t take = std::min(n, kChunk - c.size());
    c.append(reinterpret_cast<const char*>(data), take);
    data += take;
    n -= take;
  }
  if (wasEmpty)
    wakePending_ = true;
  return consumed;
}

void H2BodyReader::wake() {
  std::lock_guard lock(link_.mutex());
  if (std::exchange(wakePending_, false))
    link_.cv().notify_all();
}

void H2BodyReader::end() {
  std::lock_guard lock(link_.mutex());
  ended_ = true;
  link_.cv().notify_all();
}

void H2BodyReader::fail(std::string why) {
  std::lock_guard lock(link_.mutex());
  if (ended_ && buffered_ == 0)
    return; // the body was whole; nothing is lost
  error_ = Error{std::move(why)};
  link_.cv().notify_all();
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
  const std::size_t n = buffered_ + consumed_;
  chunks_.clear();
  spare_.clear();
  front_ = 0;
  buffered_ = 0;
  consumed_ = 0;
  return n;
}

} // namespace zuvo::http
