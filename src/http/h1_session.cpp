#include "http/h1_session.hpp"

#include "http/at_hand.hpp"
#include "http/call_handler.hpp"
#include "http/failure_log.hpp"
#include "http/h1_request_parser.hpp"
#include "http/h1_wire.hpp"
#include "http/http_date.hpp"
#include "http/io_link.hpp"
#include "http/request_target.hpp"
#include "http/response_stream.hpp"

#include <array>
#include <limits>
#include <optional>
#include <span>

namespace zuvo::http {

namespace {

namespace bh = beast::http;
using boost::system::error_code;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t kReadChunk = 64 * 1024;
// After the handler returns, up to this much of an unread request body is read and dropped so
// that the connection can carry the next request; a longer rest closes it.
constexpr std::uint64_t kMaxDiscard = 256 * 1024;
constexpr auto kErrorReplyTime = std::chrono::seconds(5);

// The request body as the handler reads it. Each read asks the strand to parse the next bytes
// straight into the handler's buffer, so the engine reads from the socket only on demand.
class H1BodyReader final : public BodyReader {
public:
  using Start = std::function<void(std::span<char>, bool sendContinue)>;

  H1BodyReader(IoLink& link, const ResponseStream& response, bool expectContinue, Start start)
      : link_(link), response_(response), start_(std::move(start)),
        expectContinue_(expectContinue) {}

  Result<std::size_t> read(std::span<char> buf) override {
    if (buf.empty())
      return 0;
    std::unique_lock lock(link_.mutex());
    if (eof_)
      return 0;
    if (error_)
      return std::unexpected(*error_);
    // "100 Continue" goes out on the first read, unless the final response has gone first.
    const bool sendContinue = expectContinue_ && !asked_ && !response_.committed();
    asked_ = true;
    done_ = false;
    if (!link_.post([start = start_, buf, sendContinue] { start(buf, sendContinue); }))
      return fail("http: connection closed");
    link_.wait(lock, [&] { return done_ || link_.isCut(); });
    if (!done_)
      return fail("http: connection closed");
    if (ec_) {
      error_ = Error{"http: reading the request body: " + ec_.message(), ec_};
      return std::unexpected(*error_);
    }
    if (n_ == 0)
      eof_ = true;
    return n_;
  }

  // On the strand: the read asked for has ended.
  void complete(std::size_t n, error_code ec) {
    link_.changeThenWake([&] {
      n_ = n;
      ec_ = ec;
      done_ = true;
      return true;
    });
  }

private:
  IoLink& link_;
  const ResponseStream& response_;
  Start start_;
  const bool expectContinue_;
  // The handler's thread only.
  bool asked_ = false;
  bool eof_ = false;
  std::optional<Error> error_;
  // Under the link's mutex.
  bool done_ = false;
  std::size_t n_ = 0;
  error_code ec_;
};

// One request and its response, shared by the session and the handler's thread.
struct H1Exchange {
  H1Exchange(net::any_io_executor strand, bool headRequest, bool expectContinue,
             std::function<void()> wake, H1BodyReader::Start startRead)
      : link(std::move(strand)), response(link, headRequest, std::move(wake)),
        body(link, response, expectContinue, std::move(startRead)), request{.method = {},
                                                                            .target = {},
                                                                            .path = {},
                                                                            .rawPath = {},
                                                                            .rawQuery = {},
                                                                            .header = {},
                                                                            .body = body,
                                                                            .remoteAddr = {}} {}

  IoLink link;
  ResponseStream response;
  H1BodyReader body;
  Request request;
};

bool isBadRequest(const error_code& ec) {
  if (ec.category() != bh::make_error_code(bh::error::bad_method).category())
    return false;
  return ec != bh::error::end_of_stream && ec != bh::error::partial_message &&
         ec != bh::error::need_more && ec != bh::error::header_limit;
}

template <class Stream>
class H1Session final : public Connection, public std::enable_shared_from_this<H1Session<Stream>> {
public:
  H1Session(ServeContext& ctx, Stream stream, std::string remoteAddr)
      : Connection(ctx.connections, stream.get_executor()), ctx_(ctx), stream_(std::move(stream)),
        remoteAddr_(std::move(remoteAddr)), done_(stream_.get_executor()) {}

  ~H1Session() override {
    // No read or write of this session is in flight any more (each holds the session), so a
    // handler still running may safely be told that its connection is gone.
    if (ex_)
      ex_->link.cut();
  }

  void start() {
    auto self = this->shared_from_this();
    set_.add(self);
    net::co_spawn(
        stream_.get_executor(), [self] { return self->run(); }, catchAll());
  }

  void closeIfIdle() override {
    if (phase_ != Phase::Active)
      cut();
  }

  void cut() override {
    closed_ = true;
    lowest().close();
    if (ex_)
      ex_->response.fail();
    signalExchangeOver();
  }

  void cutLinks() override {
    if (ex_)
      ex_->link.cut();
  }

private:
  enum class Phase { Waiting, Active, Closing };
  enum class Framing { None, Length, Chunked, CloseDelimited };

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  // Anything thrown inside the session closes this connection only.
  auto catchAll() {
    return [self = this->shared_from_this()](std::exception_ptr e) {
      if (!e)
        return;
      logFailure("connection from " + self->remoteAddr_, e);
      self->cut();
    };
  }

  net::awaitable<void> run() {
    for (bool first = true;; first = false) {
      if (!co_await awaitRequest(first))
        break;
      if (!co_await serveOne())
        break;
    }
    co_await closeConnection();
  }

  // Waits for the first byte of the next request: under the header limit for the first request
  // (counted from accept, or from the end of the TLS handshake), the idle limit after that.
  net::awaitable<bool> awaitRequest(bool first) {
    phase_ = Phase::Waiting;
    if (closed_ || ctx_.connections.draining())
      co_return false;
    expireAfter(lowest(), first ? ctx_.limits.readHeader : ctx_.limits.idle);
    while (buf_.size() == 0) {
      auto [ec, n] = co_await stream_.async_read_some(buf_.prepare(kReadChunk), kTuple);
      if (ec || closed_)
        co_return false;
      buf_.commit(n);
    }
    phase_ = Phase::Active;
    if (!first)
      expireAfter(lowest(), ctx_.limits.readHeader);
    co_return true;
  }

  // Reads one request's header, runs the handler and waits until its response has gone out.
  // True when the connection may carry another request.
  net::awaitable<bool> serveOne() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
        ctx_.limits.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
    parser_->body_limit(boost::none);
    auto [ec, n] = co_await bh::async_read_header(stream_, buf_, *parser_, kTuple);
    if (ec) {
      if (ec == bh::error::header_limit)
        co_await writeErrorReply(431);
      if (isBadRequest(ec))
        co_await writeErrorReply(400);
      co_return false;
    }
    lowest().expires_never(); // reading the body and writing the response take what they take

    const H1RequestHead& req = parser_->head();
    const auto hosts = req.header.values("Host").size();
    auto target = parseRequestTarget(req.target);
    if (!target || hosts > 1 || (req.version == 11 && hosts == 0)) {
      co_await writeErrorReply(400);
      co_return false;
    }

    startExchange(std::move(*target));
    while (!exchangeOver_) {
      done_.expires_at(net::steady_timer::time_point::max());
      co_await done_.async_wait(kTuple);
    }
    if (closed_ || writeFailed_ || closeAfter_ || end_ != BodyEnd::Complete) {
      lingerOnClose_ = !parser_->is_done();
      co_return false;
    }
    if (!parser_->is_done() && !co_await discardBody()) {
      lingerOnClose_ = true;
      co_return false;
    }
    ex_->link.cut(); // the handler has returned; nothing may keep the strand past the server
    ex_.reset();
    co_return true;
  }

  void startExchange(RequestTarget target) {
    H1RequestHead& req = parser_->head();
    const bool expectContinue =
        req.version == 11 && hasToken(req.header.get("Expect"), "100-continue");
    version_ = req.version;
    std::weak_ptr<H1Session> weak = this->weak_from_this();
    ex_ = std::make_shared<H1Exchange>(
        stream_.get_executor(), req.headRequest, expectContinue,
        [weak] {
          if (auto s = weak.lock())
            s->pumpOutput();
        },
        [weak](std::span<char> buf, bool sendContinue) {
          if (auto s = weak.lock())
            s->readBody(buf, sendContinue);
        });
    Request& r = ex_->request;
    r.method = std::move(req.method);
    r.target = std::move(req.target);
    r.path = std::move(target.path);
    r.rawPath = std::move(target.rawPath);
    r.rawQuery = std::move(target.rawQuery);
    r.header = std::move(req.header);
    r.remoteAddr = remoteAddr_;
    r.protoMajor = 1;
    r.tls = ctx_.tls;

    expectContinue_ = expectContinue;
    continueSent_ = pendingContinue_ = false;
    exchangeOver_ = writeFailed_ = closeAfter_ = false;
    framing_ = Framing::None;
    end_.reset();
    ctx_.threads.runHandler(
        [handler = ctx_.handler, ex = ex_] { callHandler(*handler, ex->response, ex->request); });
  }

  void signalExchangeOver() {
    exchangeOver_ = true;
    done_.cancel();
  }

  // ---- The response: pieces taken from the ResponseStream, framed and written one at a time.

  void pumpOutput() {
    if (writing_ || !ex_ || closed_)
      return;
    wire_.clear();
    if (pendingContinue_) {
      wire_ += kH1Continue;
      pendingContinue_ = false;
    }
    ResponseOutput out;
    const bool took = ex_->response.take(out);
    for (ResponseHead& h : out.heads) {
      if (!h.informational)
        prepareFinalHead(h);
      appendH1Head(wire_, h.status, h.header);
    }
    std::string_view body;
    if (out.block && framing_ != Framing::None) {
      block_ = std::move(out.block);
      std::size_t begin = ResponseStream::kFrameRoom;
      if (framing_ == Framing::Chunked) {
        begin -= writeChunkPrefix(block_->data() + begin, block_->size() - begin);
        *block_ += "\r\n";
      }
      if (out.end == BodyEnd::Complete && framing_ == Framing::Chunked)
        *block_ += kLastChunk;
      body = std::string_view(*block_).substr(begin);
    } else if (out.end == BodyEnd::Complete && framing_ == Framing::Chunked) {
      wire_ += kLastChunk;
    }
    if (out.block && !block_)
      ex_->response.recycle(std::move(*out.block));
    if (out.end)
      end_ = out.end;

    if (wire_.empty() && body.empty()) {
      if (end_)
        signalExchangeOver();
      else if (took)
        pumpOutput(); // nothing to write yet, and the response wakes us only once we take again
      return;
    }
    writing_ = true;
    // Empty buffers stay out of the sequence: a TLS stream would write nothing for one.
    std::size_t n = 0;
    if (!wire_.empty())
      outBufs_[n++] = net::buffer(wire_);
    if (!body.empty())
      outBufs_[n++] = net::buffer(body.data(), body.size());
    net::async_write(
        stream_, std::span<const net::const_buffer>(outBufs_.data(), n), WholeWrites{},
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->onWritten(ec); });
  }

  void onWritten(error_code ec) {
    writing_ = false;
    if (block_) {
      if (ex_)
        ex_->response.recycle(std::move(*block_));
      block_.reset();
    }
    if (ec) {
      writeFailed_ = true;
      if (ex_)
        ex_->response.fail();
      signalExchangeOver();
      return;
    }
    if (end_) {
      if (end_ != BodyEnd::Complete || framing_ == Framing::CloseDelimited)
        closeAfter_ = true;
      signalExchangeOver();
      return;
    }
    pumpOutput();
  }

  // Decides the body's framing and whether the connection stays open, and adds the fields that
  // say so: a client can only reuse the connection if it knows where the body ends.
  void prepareFinalHead(ResponseHead& h) {
    Header& hd = h.header;
    bool close = !parser_->keep_alive() || hasToken(hd.get("Connection"), "close") ||
                 ctx_.connections.draining();
    if (!h.bodyAllowed) {
      framing_ = Framing::None;
    } else if (h.contentLength) {
      framing_ = Framing::Length;
    } else if (version_ >= 11) {
      framing_ = Framing::Chunked;
      hd.set("Transfer-Encoding", "chunked");
    } else {
      framing_ = Framing::CloseDelimited;
      close = true;
    }
    // A handler that returned without reading the whole body: the rest is read and dropped after
    // the response if it is short, which a client waiting for "100 Continue" never sends.
    if (h.handlerDone && !parser_->is_done()) {
      const auto rest = parser_->content_length_remaining();
      if ((expectContinue_ && !continueSent_) || (rest && *rest > kMaxDiscard))
        close = true;
    }
    if (!hd.has("Date"))
      hd.set("Date", httpDateNow());
    if (close && version_ >= 11 && !hasToken(hd.get("Connection"), "close"))
      hd.set("Connection", "close");
    if (!close && version_ == 10)
      hd.set("Connection", "keep-alive");
    closeAfter_ = close;
  }

  // ---- The request body, read on the handler's demand.

  void readBody(std::span<char> buf, bool sendContinue) {
    if (!ex_)
      return;
    if (closed_ || phase_ != Phase::Active || !parser_) {
      ex_->body.complete(0, net::error::not_connected);
      return;
    }
    if (sendContinue && !continueSent_ && !parser_->is_done()) {
      continueSent_ = pendingContinue_ = true;
      pumpOutput();
    }
    auto self = this->shared_from_this();
    net::co_spawn(
        stream_.get_executor(), [self, buf] { return self->readBodyInto(buf); }, catchAll());
  }

  net::awaitable<void> readBodyInto(std::span<char> buf) {
    auto ex = ex_;
    auto& p = *parser_;
    std::size_t got = 0;
    error_code ec;
    p.bodyInto(buf);
    while (!p.is_done() && !closed_) {
      auto [e, n] = co_await readSomeBody(p);
      got = p.bodyBytes();
      if (e == bh::error::need_buffer)
        e = {};
      if (e) {
        ec = e;
        break;
      }
      // Bytes that came back to back fill the handler's buffer before it is woken: a long body
      // is handed over a buffer at a time rather than a TLS record or a short read at a time.
      if (got > 0 &&
          (got == buf.size() || p.is_done() || (buf_.size() == 0 && !bytesAtHand(stream_))))
        break;
    }
    if (closed_ && got == 0 && !p.is_done() && !ec)
      ec = net::error::operation_aborted;
    p.bodyInto({}); // the handler's buffer is the handler's again
    ex->body.complete(got, ec);
  }

  // Reads the next body bytes into the parser's buffer, as bh::async_read_some does. Bytes of a
  // body with a declared length are read straight into place when nothing is buffered ahead of
  // them, which spares a copy of every byte of an upload.
  net::awaitable<std::tuple<error_code, std::size_t>> readSomeBody(H1RequestParser& p) {
    const std::span<char> space = p.bodySpace();
    if (buf_.size() > 0 || space.empty())
      co_return co_await bh::async_read_some(stream_, buf_, p, kTuple);
    auto [ec, n] =
        co_await stream_.async_read_some(net::buffer(space.data(), space.size()), kTuple);
    if (n > 0) {
      error_code parsed;
      p.put(net::buffer(space.data(), n), parsed);
      if (parsed)
        co_return std::tuple{parsed, n};
    }
    if (ec == net::error::eof)
      p.put_eof(ec); // the body ended before its declared length: partial_message
    co_return std::tuple{ec, n};
  }

  // Reads and drops what the handler left of the body, up to kMaxDiscard.
  net::awaitable<bool> discardBody() {
    if ((expectContinue_ && !continueSent_) || ctx_.connections.draining())
      co_return false;
    auto& p = *parser_;
    if (const auto rest = p.content_length_remaining(); rest && *rest > kMaxDiscard)
      co_return false;
    expireAfter(lowest(), ctx_.limits.idle);
    scratch_.resize(16 * 1024);
    std::uint64_t total = 0;
    while (!p.is_done()) {
      p.bodyInto(scratch_);
      auto [ec, n] = co_await bh::async_read_some(stream_, buf_, p, kTuple);
      if (ec == bh::error::need_buffer)
        ec = {};
      total += p.bodyBytes();
      if (ec || closed_ || total > kMaxDiscard)
        co_return false;
    }
    co_return true;
  }

  // ---- Ending.

  net::awaitable<void> writeErrorReply(int status) {
    wire_ = h1ErrorReply(status);
    lowest().expires_after(kErrorReplyTime);
    co_await net::async_write(stream_, net::buffer(wire_), kTuple);
    lingerOnClose_ = true;
  }

  // Closes without losing the response (shutDownAndLinger). Only when the client may still be
  // sending (an unread body) are its bytes read and dropped until it closes or the linger ends.
  net::awaitable<void> closeConnection() {
    phase_ = Phase::Closing;
    if (!closed_) {
      co_await this->shutDownAndLinger(stream_, this->weak_from_this());
      if (lingerOnClose_) {
        scratch_.resize(16 * 1024);
        while (!closed_) {
          auto [e, n] = co_await lowest().async_read_some(net::buffer(scratch_), kTuple);
          if (e)
            break;
        }
      }
    }
    lowest().close();
  }

  ServeContext& ctx_;
  Stream stream_;
  const std::string remoteAddr_;
  net::steady_timer done_; // wakes run() when the exchange is over
  beast::flat_buffer buf_;
  std::optional<H1RequestParser> parser_;
  std::shared_ptr<H1Exchange> ex_;
  std::string wire_;                 // status lines, chunk ends: what goes before a block
  std::optional<std::string> block_; // the body block being written
  std::array<net::const_buffer, 2> outBufs_;
  std::string scratch_;
  Phase phase_ = Phase::Waiting;
  Framing framing_ = Framing::None;
  int version_ = 11; // of the request being answered
  std::optional<BodyEnd> end_;
  bool closed_ = false;
  bool writing_ = false;
  bool exchangeOver_ = false;
  bool writeFailed_ = false;
  bool closeAfter_ = false;
  bool lingerOnClose_ = false;
  bool expectContinue_ = false;
  bool continueSent_ = false;
  bool pendingContinue_ = false;
};

template <class Stream> void start(ServeContext& ctx, Stream stream, std::string remoteAddr) {
  std::make_shared<H1Session<Stream>>(ctx, std::move(stream), std::move(remoteAddr))->start();
}

} // namespace

void startH1Session(ServeContext& ctx, PlainStream stream, std::string remoteAddr) {
  start(ctx, std::move(stream), std::move(remoteAddr));
}

void startH1Session(ServeContext& ctx, TlsStream stream, std::string remoteAddr) {
  start(ctx, std::move(stream), std::move(remoteAddr));
}

} // namespace zuvo::http
