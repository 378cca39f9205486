// The HTTP/2 session, shaped like nghttp2's own servers: one nghttp2 session per connection kept
// apart from the I/O (mem_recv on what was read, mem_send into one buffer that is then written),
// a stream map tied to the begin-headers and stream-close callbacks, and each stream's handler
// started on the server's IoThreads as soon as its header has arrived, so request bodies stream.
//
// Everything here runs on the connection's strand. Handler threads reach it only through their
// stream's IoLink: the ResponseStream posts when it has queued pieces, the body reader posts when
// the handler has taken bytes (which go back to flow control only then).
#include "http/h2_session.hpp"

#include "base/owned.hpp"
#include "http/at_hand.hpp"
#include "http/call_handler.hpp"
#include "http/failure_log.hpp"
#include "http/h2_fields.hpp"
#include "http/h2_stream.hpp"
#include "http/http_date.hpp"
#include "http/request_target.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zuvo::http {

namespace {

using boost::system::error_code;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

constexpr std::uint32_t kMaxStreams = 100;
// Handlers still running for one connection, counting those whose stream has ended already (a
// client that resets a stream does not stop its handler): past this, new streams are refused.
constexpr int kMaxHandlers = 2 * static_cast<int>(kMaxStreams);
// Flow-control windows for request bodies. The protocol's 64 KiB would hold an upload to 64 KiB
// per round trip. nghttp2 gives a window back once half of it has been read, so a sender may be
// left with half the window: 8 MiB still keeps a 100 MB/s link busy at a 50 ms round trip (a
// Wi-Fi link under load); smaller windows held uploads below HTTP/1.1's rate. The
// connection's window is twice a stream's, so one stream whose handler does not read cannot
// stall another; it bounds what a connection can make us buffer for handlers that have not
// read yet.
constexpr std::int32_t kStreamWindow = 16 << 20;
constexpr std::int32_t kConnectionWindow = 32 << 20;
constexpr std::size_t kReadBytes = 64 * 1024;
// Frames are gathered into one buffer of about this size before each write, so that TLS and the
// socket see a few large writes rather than one per frame; no larger, for the reason the response
// blocks are no larger (ResponseStream::kBlockBytes).
constexpr std::size_t kWriteBatch = 128 * 1024;
constexpr std::size_t kFrameHeader = 9;
// After a complete response, the rest of a request body that nobody reads is received and
// dropped when it is no longer than this (an upload's chunk is), and when it arrives within
// kDrainTime; otherwise the stream is reset.
constexpr std::int64_t kMaxDrain = 16 << 20;
constexpr auto kDrainTime = std::chrono::seconds(10);
// How many of the streams closed before the client had ended them are remembered, so that late
// frames on them are not taken for protocol errors.
constexpr std::size_t kMaxCutShort = 256;

using NgSession = Owned<nghttp2_session, nghttp2_session_del>;
using NgCallbacks = Owned<nghttp2_session_callbacks, nghttp2_session_callbacks_del>;
using NgOption = Owned<nghttp2_option, nghttp2_option_del>;

std::string_view view(const std::uint8_t* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

// The entries point into the fields, which must outlive them (a temporary would not).
using Fields = std::vector<std::pair<std::string, std::string>>;
std::vector<nghttp2_nv> toNv(Fields&&) = delete;
std::vector<nghttp2_nv> toNv(const Fields& fields) {
  std::vector<nghttp2_nv> nv;
  nv.reserve(fields.size());
  for (const auto& [name, value] : fields)
    nv.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                  reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                  value.size(), NGHTTP2_NV_FLAG_NONE});
  return nv;
}

std::string reasonPhrase(int status) {
  const auto r = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  return {r.data(), r.size()};
}

// nghttp2 is C: nothing may be thrown through it. A failure ends the session (GOAWAY).
template <class Fn> int guarded(Fn&& fn) {
  try {
    fn();
    return 0;
  } catch (...) {
    logFailure("HTTP/2 session", std::current_exception());
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
}

class H2Session final : public Connection, public std::enable_shared_from_this<H2Session> {
public:
  H2Session(ServeContext& ctx, TlsStream stream, std::string remoteAddr)
      : Connection(ctx.connections, stream.get_executor()), ctx_(ctx), stream_(std::move(stream)),
        remoteAddr_(std::move(remoteAddr)), idle_(stream_.get_executor()) {
    wbuf_.reserve(kWriteBatch + 64 * 1024);
  }

  ~H2Session() override {
    // Nothing of this session can run any more; handlers still running learn that it has gone.
    for (auto& [id, st] : streams_)
      st->link.cut();
  }

  void start() {
    auto self = shared_from_this();
    set_.add(self);
    if (!open()) {
      lowest().close();
      return;
    }
    net::co_spawn(
        strand_, [self] { return self->readLoop(); },
        [self](std::exception_ptr e) {
          if (!e)
            return;
          logFailure("HTTP/2 connection from " + self->remoteAddr_, e);
          self->cut();
        });
    armIdle();
    if (ctx_.connections.draining())
      closeIfIdle();
    pumpWrites();
  }

  // A graceful stop: GOAWAY now, the streams begun so far run to their end, then the connection
  // closes (when nghttp2 wants neither to read nor to write).
  void closeIfIdle() override {
    if (closed_ || goingAway_)
      return;
    goingAway_ = true;
    nghttp2_submit_goaway(ng(), NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(ng()),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    pumpWrites();
  }

  void cut() override { closeNow(); }

  void cutLinks() override {
    for (auto& [id, st] : streams_)
      st->link.cut();
  }

private:
  nghttp2_session* ng() { return session_.get(); }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
  static H2Session& self(void* user) { return *static_cast<H2Session*>(user); }

  H2Stream* find(std::int32_t id) {
    const auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  bool open() {
    nghttp2_session_callbacks* cb = nullptr;
    if (nghttp2_session_callbacks_new(&cb) != 0)
      return false;
    const NgCallbacks callbacks(cb);
    nghttp2_session_callbacks_set_on_begin_frame_callback(cb, onBeginFrame);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cb, onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cb, onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, onFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, onDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, onStreamClose);
    nghttp2_session_callbacks_set_on_frame_send_callback(cb, onFrameSend);
    nghttp2_session_callbacks_set_send_data_callback(cb, onSendData);
    nghttp2_option* opt = nullptr;
    if (nghttp2_option_new(&opt) != 0)
      return false;
    const NgOption option(opt);
    // Request bodies go back to flow control only as handlers read them.
    nghttp2_option_set_no_auto_window_update(opt, 1);
    nghttp2_session* s = nullptr;
    if (nghttp2_session_server_new2(&s, cb, this, opt) != 0)
      return false;
    session_.reset(s);
    const auto headerList = static_cast<std::uint32_t>(std::min<std::size_t>(
        ctx_.limits.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max()));
    const std::array<nghttp2_settings_entry, 3> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, headerList},
    }};
    return nghttp2_submit_settings(s, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0 &&
           nghttp2_session_set_local_window_size(s, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) == 0;
  }

  // ---- Reading: every read goes through nghttp2, which calls back below.

  net::awaitable<void> readLoop() {
    for (;;) {
      auto [ec, n] = co_await stream_.async_read_some(net::buffer(rbuf_), kTuple);
      if (ec || closed_)
        break;
      if (finishing_)
        continue; // what the client sends while we close is dropped
      if (nghttp2_session_mem_recv(ng(), rbuf_.data(), n) < 0) {
        // Fatal for the session (no HTTP/2 preface, a flood, a failed callback): a GOAWAY, then
        // the connection closes once it has gone out.
        nghttp2_session_terminate_session(ng(), NGHTTP2_INTERNAL_ERROR);
      }
      // Asked only for a handler that could wait for more: it costs a system call.
      std::optional<bool> more;
      for (auto& [id, st] : streams_) {
        if (!more && st->body.couldPutOffWake())
          more = bytesAtHand(stream_);
        st->body.wake(more.value_or(false));
      }
      startPending();
      pumpWrites();
    }
    closeNow();
  }

  // RFC 9113 (5.1.1): a client's new stream must have a higher identifier than every earlier
  // one, or the connection fails with PROTOCOL_ERROR. nghttp2 quietly ignores a HEADERS frame
  // on a lower identifier it does not know, since it may be a late trailer for a stream reset
  // here; so such a frame is refused here unless its stream is one that was reset before the
  // client had ended it.
  static int onBeginFrame(nghttp2_session* ng, const nghttp2_frame_hd* hd, void* user) {
    if (hd->type != NGHTTP2_HEADERS)
      return 0;
    H2Session& s = self(user);
    const std::int32_t id = hd->stream_id;
    if (id > s.highestStream_) {
      s.highestStream_ = id;
      return 0;
    }
    if (id == 0 || nghttp2_session_find_stream(ng, id) != nullptr ||
        std::find(s.cutShort_.begin(), s.cutShort_.end(), id) != s.cutShort_.end())
      return 0;
    nghttp2_session_terminate_session(ng, NGHTTP2_PROTOCOL_ERROR);
    return 0;
  }

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* f, void* user) {
    if (f->hd.type != NGHTTP2_HEADERS || f->headers.cat != NGHTTP2_HCAT_REQUEST)
      return 0;
    return guarded([&] { self(user).beginStream(f->hd.stream_id); });
  }

  void beginStream(std::int32_t id) {
    std::weak_ptr<H2Session> weak = weak_from_this();
    streams_[id] = std::make_shared<H2Stream>(strand_, id, ctx_.limits.maxHeaderBytes, bodyBlocks_,
                                              [weak, id] {
                                                if (auto s = weak.lock())
                                                  s->onDemand(id);
                                              });
  }

  static int onHeader(nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* name,
                      std::size_t nameLen, const std::uint8_t* value, std::size_t valueLen,
                      std::uint8_t, void* user) {
    if (f->hd.type != NGHTTP2_HEADERS || f->headers.cat != NGHTTP2_HCAT_REQUEST)
      return 0; // trailer fields are dropped
    H2Stream* st = self(user).find(f->hd.stream_id);
    if (!st)
      return 0;
    return guarded([&] { st->fields.add(view(name, nameLen), view(value, valueLen)); });
  }

  // Only frames that passed nghttp2's checks get here: a malformed request has already been
  // answered with RST_STREAM(PROTOCOL_ERROR) and never reaches a handler.
  static int onFrameRecv(nghttp2_session*, const nghttp2_frame* f, void* user) {
    H2Session& s = self(user);
    H2Stream* st = s.find(f->hd.stream_id);
    if (!st)
      return 0;
    return guarded([&] {
      const bool headers = f->hd.type == NGHTTP2_HEADERS;
      if (headers && f->headers.cat == NGHTTP2_HCAT_REQUEST)
        s.requestArrived(*st);
      if ((headers || f->hd.type == NGHTTP2_DATA) && (f->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
        st->remoteEnded = true;
        st->body.end();
      }
    });
  }

  void requestArrived(H2Stream& st) {
    st.started = true;
    ++open_;
    seenStream_ = true;
    stopIdle();
    if (st.fields.tooLarge())
      return replyDirect(st, 431);
    auto target = parseRequestTarget(st.fields.path());
    if (!target)
      return replyDirect(st, 400);
    std::weak_ptr<H2Session> weak = weak_from_this();
    st.response.emplace(st.link, st.fields.method() == "HEAD", [weak, id = st.id] {
      if (auto s = weak.lock())
        s->onResponse(id);
    });
    st.request.emplace(Request{.method = st.fields.method(),
                               .target = st.fields.path(),
                               .path = std::move(target->path),
                               .rawPath = std::move(target->rawPath),
                               .rawQuery = std::move(target->rawQuery),
                               .header = st.fields.takeHeader(),
                               .body = st.body,
                               .remoteAddr = remoteAddr_,
                               .protoMajor = 2,
                               .tls = ctx_.tls});
    st.expectContinue = equalsIgnoreCase(st.request->header.get("Expect"), "100-continue");
    // nghttp2 has checked that a Content-Length is a number.
    const std::string cl = st.request->header.get("Content-Length");
    if (std::int64_t n = 0; std::from_chars(cl.data(), cl.data() + cl.size(), n).ec == std::errc())
      st.declaredLength = n;
    pending_.push_back(st.id);
  }

  // Handlers start once the bytes read so far have all been through nghttp2, so a stream that
  // was reset in the same read (a rapid-reset flood) never starts one.
  void startPending() {
    for (const std::int32_t id : pending_) {
      const auto it = streams_.find(id);
      if (it == streams_.end())
        continue;
      if (running_->load() >= kMaxHandlers) {
        nghttp2_submit_rst_stream(ng(), NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
        continue;
      }
      running_->fetch_add(1);
      ctx_.threads.runHandler([handler = ctx_.handler, st = it->second, running = running_] {
        bool gone = false;
        {
          std::lock_guard lock(st->link.mutex());
          gone = st->link.isCut(); // reset while it waited for a thread
        }
        if (!gone)
          callHandler(*handler, *st->response, *st->request);
        running->fetch_sub(1);
      });
    }
    pending_.clear();
  }

  static int onDataChunk(nghttp2_session* ng, std::uint8_t, std::int32_t id,
                         const std::uint8_t* data, std::size_t len, void* user) {
    H2Stream* st = self(user).find(id);
    if (st)
      st->received += static_cast<std::int64_t>(len);
    if (!st || st->discarding) {
      nghttp2_session_consume(ng, id, len);
      return 0;
    }
    return guarded([&] {
      if (const std::size_t consumed = st->body.append(data, len); consumed > 0)
        nghttp2_session_consume(ng, id, consumed);
    });
  }

  // The handler has read bytes (they go back to flow control now) or begun to read.
  void onDemand(std::int32_t id) {
    H2Stream* st = find(id);
    if (!st || closed_)
      return;
    const auto d = st->body.takeDemand();
    if (d.consumed > 0)
      nghttp2_session_consume(ng(), id, d.consumed);
    if (d.firstRead && st->expectContinue && !st->headSent && !st->remoteEnded) {
      const Fields fields{{":status", "100"}};
      const auto nv = toNv(fields);
      nghttp2_submit_headers(ng(), NGHTTP2_FLAG_NONE, id, nullptr, nv.data(), nv.size(), nullptr);
    }
    pumpSoon();
  }

  static int onStreamClose(nghttp2_session* ng, std::int32_t id, std::uint32_t code, void* user) {
    H2Session& s = self(user);
    const auto it = s.streams_.find(id);
    if (it == s.streams_.end())
      return 0;
    const std::shared_ptr<H2Stream> st = std::move(it->second);
    s.streams_.erase(it);
    st->drainLimit.reset(); // on the strand: a handler may hold the stream a while longer
    if (!st->remoteEnded) {
      // The client may still send on it for a while without fault.
      s.cutShort_.push_back(id);
      if (s.cutShort_.size() > kMaxCutShort)
        s.cutShort_.pop_front();
    }
    endStream(*st, code == NGHTTP2_NO_ERROR ? "http: stream closed" : "http: stream reset");
    // Bytes that no handler will read still count against the connection's window.
    if (const std::size_t unread = st->body.dropUnread(); unread > 0)
      nghttp2_session_consume_connection(ng, unread);
    if (st->started && --s.open_ == 0)
      s.armIdle();
    return 0;
  }

  // The handler's reads and writes fail from now on, unless its response went out whole.
  static void endStream(H2Stream& st, const std::string& why) {
    st.body.fail(why);
    if (st.response && !st.responseDone)
      st.response->fail();
    st.link.cut();
  }

  static int onFrameSend(nghttp2_session*, const nghttp2_frame* f, void* user) {
    if ((f->hd.type != NGHTTP2_HEADERS && f->hd.type != NGHTTP2_DATA) ||
        !(f->hd.flags & NGHTTP2_FLAG_END_STREAM))
      return 0;
    H2Session& s = self(user);
    if (H2Stream* st = s.find(f->hd.stream_id)) {
      st->responseDone = true;
      s.stopUpload(*st);
    }
    return 0;
  }

  // Once the response is complete and nobody reads the request body any more. Clients (curl,
  // some browsers) fail a request whose stream is reset while they still send, even by
  // RST_STREAM(NO_ERROR) after a complete response, so a rest of up to kMaxDrain is received
  // and dropped, and the client ends its request itself; the stream is reset only if that
  // takes longer than kDrainTime. A longer rest, or one of unknown length, is refused at once
  // with RST_STREAM(NO_ERROR), as RFC 9113 (8.1) allows: the response has gone out whole.
  void stopUpload(H2Stream& st) {
    if (!st.responseDone || !st.discarding || st.remoteEnded || st.draining)
      return;
    if (st.declaredLength && *st.declaredLength - st.received <= kMaxDrain) {
      st.draining = true;
      st.drainLimit.emplace(strand_);
      st.drainLimit->expires_after(kDrainTime);
      st.drainLimit->async_wait([weak = weak_from_this(), id = st.id](error_code ec) {
        auto s = weak.lock();
        if (ec || !s || s->closed_)
          return;
        if (H2Stream* late = s->find(id); late && !late->remoteEnded) {
          nghttp2_submit_rst_stream(s->ng(), NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
          s->pumpSoon();
        }
      });
      return;
    }
    nghttp2_submit_rst_stream(ng(), NGHTTP2_FLAG_NONE, st.id, NGHTTP2_NO_ERROR);
  }

  // ---- The response: pieces from the ResponseStream, sent as HEADERS and DATA frames.

  void onResponse(std::int32_t id) {
    H2Stream* st = find(id);
    if (!st || closed_)
      return;
    st->refillPosted = false;
    std::vector<ResponseHead> heads;
    std::optional<BodyEnd> end;
    // Two batches' worth is enough at hand: the rest stays with the response, and the data source
    // asks for it (refill) as the stream runs low, which wakes no thread. Taking all would leave
    // the response to wake the strand for every block the handler queues.
    st->refillOwed = false;
    for (ResponseOutput out; st->response->take(out); out = {}) {
      for (auto& h : out.heads)
        heads.push_back(std::move(h));
      if (out.block) {
        st->outBytes += out.block->size() - ResponseStream::kFrameRoom;
        st->out.push_back({std::move(*out.block), ResponseStream::kFrameRoom, true});
      }
      if (out.end)
        end = st->end = out.end;
      if (st->end || st->outBytes >= 2 * kWriteBatch) {
        st->refillOwed = !st->end;
        break;
      }
    }
    for (ResponseHead& h : heads) {
      if (h.informational)
        submitInformational(*st, h);
      else
        submitFinal(*st, h);
    }
    if (end)
      handlerEnded(*st, *end);
    resume(*st);
    pumpSoon();
  }

  void submitInformational(H2Stream& st, const ResponseHead& h) {
    if (st.headSent)
      return;
    const auto fields = h2ResponseFields(h.status, h.header);
    const auto nv = toNv(fields);
    nghttp2_submit_headers(ng(), NGHTTP2_FLAG_NONE, st.id, nullptr, nv.data(), nv.size(), nullptr);
  }

  void submitFinal(H2Stream& st, const ResponseHead& h) {
    auto fields = h2ResponseFields(h.status, h.header);
    if (!h.header.has("Date"))
      fields.emplace_back("date", httpDateNow());
    const auto nv = toNv(fields);
    // Without a body to come, END_STREAM rides on the HEADERS frame.
    const bool body = h.bodyAllowed && !(st.end == BodyEnd::Complete && st.outBytes == 0);
    const nghttp2_data_provider source = st.dataSource(kWriteBatch, refill);
    nghttp2_submit_response(ng(), st.id, nv.data(), nv.size(), body ? &source : nullptr);
    st.headSent = true;
  }

  // The handler has returned: what it left of the request body is dropped (and handed back to
  // flow control), and a response it never began ends the stream with an error.
  void handlerEnded(H2Stream& st, BodyEnd end) {
    st.discarding = true;
    if (const std::size_t unread = st.body.dropUnread(); unread > 0)
      nghttp2_session_consume(ng(), st.id, unread);
    if (end != BodyEnd::Complete && !st.headSent)
      nghttp2_submit_rst_stream(ng(), NGHTTP2_FLAG_NONE, st.id, NGHTTP2_INTERNAL_ERROR);
    stopUpload(st);
  }

  // From the data source, inside nghttp2's send: the stream is running low on what it took of
  // its response. The strand takes the rest once this send is over.
  static void refill(void* user, H2Stream& st) {
    if (st.refillPosted)
      return;
    st.refillPosted = true;
    H2Session& s = self(user);
    net::post(s.strand_, [weak = s.weak_from_this(), id = st.id] {
      if (auto session = weak.lock())
        session->onResponse(id);
    });
  }

  void resume(H2Stream& st) {
    if (st.deferred && (st.outBytes > 0 || st.end)) {
      st.deferred = false;
      nghttp2_session_resume_data(ng(), st.id);
    }
  }

  // A reply of the session's own, for requests that never reach a handler.
  void replyDirect(H2Stream& st, int status) {
    st.discarding = true;
    std::string text = std::to_string(status) + " " + reasonPhrase(status);
    ResponseHead h{.status = status, .header = {}, .contentLength = std::nullopt};
    h.header.set("Content-Type", "text/plain; charset=utf-8");
    h.header.set("Content-Length", std::to_string(text.size()));
    st.outBytes = text.size();
    st.out.push_back({std::move(text), 0, false});
    st.end = BodyEnd::Complete;
    submitFinal(st, h);
  }

  // A DATA frame of the stream's data source goes out: its header and body straight into the
  // write buffer, the body's only copy.
  static int onSendData(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* frameHeader,
                        std::size_t length, nghttp2_data_source* source, void* user) {
    H2Session& s = self(user);
    if (s.wbuf_.size() >= kWriteBatch)
      return NGHTTP2_ERR_WOULDBLOCK; // the frame goes into the next batch
    H2Stream& st = *static_cast<H2Stream*>(source->ptr);
    s.wbuf_.append(reinterpret_cast<const char*>(frameHeader), kFrameHeader);
    const std::size_t pad = frame->data.padlen;
    if (pad > 0)
      s.wbuf_ += static_cast<char>(pad - 1);
    st.moveDataTo(s.wbuf_, length);
    if (pad > 1)
      s.wbuf_.append(pad - 1, '\0');
    return 0;
  }

  // ---- Writing: one async_write at a time, of as many frames as fit in a batch.

  // Writes after the handlers already queued on the strand have run: when many streams answer
  // at once, their responses leave in one write instead of one write each.
  void pumpSoon() {
    if (pumpPosted_ || writing_ || closed_)
      return;
    pumpPosted_ = true;
    net::post(strand_, [self = shared_from_this()] {
      self->pumpPosted_ = false;
      self->pumpWrites();
    });
  }

  void pumpWrites() {
    if (writing_ || closed_)
      return;
    wbuf_.clear();
    while (wbuf_.size() < kWriteBatch) {
      const std::uint8_t* data = nullptr;
      const auto n = nghttp2_session_mem_send(ng(), &data);
      if (n < 0) {
        closeNow();
        return;
      }
      if (n == 0)
        break;
      wbuf_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (wbuf_.empty()) {
      closeWhenDone();
      return;
    }
    writing_ = true;
    net::async_write(stream_, net::buffer(wbuf_), WholeWrites{},
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       self->writing_ = false;
                       if (ec) {
                         self->closeNow();
                         return;
                       }
                       self->pumpWrites();
                     });
  }

  // nghttp2 wants neither to read nor to write once a GOAWAY has gone out (ours or the client's)
  // and no stream is open: the connection closes, letting the client close its side first.
  void closeWhenDone() {
    if (writing_ || finishing_ || closed_)
      return;
    if (nghttp2_session_want_read(ng()) || nghttp2_session_want_write(ng()))
      return;
    finishing_ = true;
    stopIdle();
    writing_ = true; // no frame may follow
    // The read loop drops what the client still sends, and closes the connection when the client
    // has closed its side or when the linger's limit has closed the socket.
    net::co_spawn(
        strand_,
        [self = shared_from_this()] { return self->shutDownAndLinger(self->stream_, self); },
        net::detached);
  }

  void closeNow() {
    if (closed_)
      return;
    closed_ = true;
    stopIdle();
    lowest().close();
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, st] : streams)
      endStream(*st, "http: connection closed");
  }

  // ---- Time limits: with no stream open, the connection may stay idle this long; then a
  // GOAWAY, and it closes.

  void armIdle() {
    if (closed_ || finishing_ || open_ > 0)
      return;
    auto limit = ctx_.limits.idle;
    if (!seenStream_ && ctx_.limits.readHeader.count() > 0)
      limit = ctx_.limits.readHeader;
    if (limit.count() <= 0)
      return;
    const auto gen = ++idleGen_;
    idle_.expires_after(limit);
    idle_.async_wait([weak = weak_from_this(), gen](error_code ec) {
      if (auto s = weak.lock(); s && !ec)
        s->onIdle(gen);
    });
  }

  void stopIdle() {
    ++idleGen_;
    idle_.cancel();
  }

  void onIdle(std::uint64_t gen) {
    if (gen != idleGen_ || open_ > 0 || closed_)
      return;
    nghttp2_session_terminate_session(ng(), NGHTTP2_NO_ERROR);
    pumpWrites();
  }

  ServeContext& ctx_;
  TlsStream stream_;
  const std::string remoteAddr_;
  net::steady_timer idle_;
  NgSession session_;
  std::unordered_map<std::int32_t, std::shared_ptr<H2Stream>> streams_;
  std::vector<std::int32_t> pending_; // streams whose handler starts after this read
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
  std::array<std::uint8_t, kReadBytes> rbuf_{};
  // Request bodies queued for their handlers never need more than the connection's window.
  const std::shared_ptr<BodyBlockPool> bodyBlocks_ =
      std::make_shared<BodyBlockPool>(kConnectionWindow / BodyBlockPool::kBlockBytes);
  std::string wbuf_;
  std::uint64_t idleGen_ = 0;
  int open_ = 0;                      // streams whose request has arrived and that are not closed
  std::int32_t highestStream_ = 0;    // the highest stream a HEADERS frame has named
  std::deque<std::int32_t> cutShort_; // the latest streams closed before the client ended them
  bool seenStream_ = false;
  bool writing_ = false;
  bool pumpPosted_ = false;
  bool goingAway_ = false;
  bool finishing_ = false;
  bool closed_ = false;
};

} // namespace

void startH2Session(ServeContext& ctx, TlsStream stream, std::string remoteAddr) {
  std::make_shared<H2Session>(ctx, std::move(stream), std::move(remoteAddr))->start();
}

} // namespace zuvo::http
