// TLS over a beast::tcp_stream, with OpenSSL talking to a large BIO pair instead of the socket.
//
// Asio's own ssl::stream moves at most one 16 KiB record per socket operation. Here a write
// encrypts a whole body block (128 KiB: eight records) into the pair and sends it with one
// socket write, and socket reads land straight in the pair's buffer. The lowest layer stays the
// tcp_stream, so the server's time limits work the same as for plain connections.
//
// One read and one write may be in progress at the same time (as with any Asio stream). Reads
// never write to the socket: what OpenSSL wants to send while reading (a KeyUpdate answer, an
// alert) waits in the pair for the next write, as TLS allows. Client-initiated renegotiation is
// off by OpenSSL's default, so a write never has to wait for the peer.
#pragma once

#include "http/asio.hpp"

#include <boost/asio/append.hpp>
#include <openssl/ssl.h>

#include <cstddef>
#include <string>

namespace zuvo::http {

class TlsStream {
public:
  using executor_type = net::any_io_executor;
  using next_layer_type = beast::tcp_stream;
  using error_code = boost::system::error_code;

  TlsStream(beast::tcp_stream next, ssl::context& ctx);
  TlsStream(TlsStream&& other) noexcept;
  TlsStream& operator=(TlsStream&&) = delete;
  ~TlsStream();

  executor_type get_executor() noexcept { return next_.get_executor(); }
  beast::tcp_stream& next_layer() noexcept { return next_; }
  SSL* native_handle() noexcept { return ssl_; }

  // Whether a read would find bytes without waiting for the network: in OpenSSL, in the pair,
  // or received by the socket already.
  bool bytesAtHand();

  // The server's side of the handshake: void(error_code).
  template <class Token> auto async_handshake(Token&& token) {
    return net::async_compose<Token, void(error_code)>(HandshakeOp(*this), token, next_);
  }

  // void(error_code, std::size_t); eof after the client's close_notify, stream_truncated when
  // the connection ends without one.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return net::async_compose<Token, void(error_code, std::size_t)>(
        ReadOp<MutableBuffers>(*this, buffers), token, next_);
  }

  // void(error_code, std::size_t): encrypts as much as the pair takes, then sends it all.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return net::async_compose<Token, void(error_code, std::size_t)>(
        WriteOp<ConstBuffers>(*this, buffers), token, next_);
  }

  // Sends close_notify (with anything still waiting in the pair); does not wait for the
  // client's: void(error_code).
  template <class Token> auto async_shutdown(Token&& token) {
    return net::async_compose<Token, void(error_code)>(ShutdownOp(*this), token, next_);
  }

private:
  // The pair's buffer for what OpenSSL writes (ciphertext to send): the largest write the
  // sessions make (a 128 KiB block with its head, an HTTP/2 batch of about that) fits whole with
  // its record overhead. And for what the socket delivers.
  static constexpr std::size_t kOutBytes = 256 * 1024;
  static constexpr std::size_t kInBytes = 64 * 1024;
  static constexpr std::size_t kRecordBytes = 16 * 1024; // the most plaintext a record holds
  // A read that has decrypted this much is part of a stream of bytes (an upload), where the
  // socket most likely holds more: it pulls for more even at a record's end.
  static constexpr std::size_t kBulkBytes = 4 * kRecordBytes;

  std::size_t pendingOutput() const;
  net::const_buffer outputChunk() const; // the next contiguous ciphertext to send
  void consumeOutput(std::size_t n);
  net::mutable_buffer inputSpace() const; // where the next bytes from the socket go
  void commitInput(std::size_t n);
  // Moves what the socket holds already into the pair, without waiting; false when nothing
  // came. An error or the end met here is kept for the next read to report.
  bool pullAvailable();
  // Whether part of a record waits in OpenSSL or in the pair for the rest of it.
  bool partialRecord() const;
  // Copies a short write of several pieces (a response's head and a small body) into
  // coalesced_, so that it goes out as one record: each record costs a cipher pass and 22 bytes
  // on the wire, at both ends. A write the pair refused is offered again the same way, as
  // OpenSSL wants. False for a long write or a single piece: those go as they are.
  template <class ConstBuffers> bool coalesce(const ConstBuffers& buffers) {
    std::size_t pieces = 0;
    std::size_t size = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      const net::const_buffer b = *it;
      if (b.size() > 0)
        ++pieces;
      size += b.size();
      if (size > kRecordBytes)
        return false;
    }
    if (pieces < 2)
      return false;
    coalesced_.resize(size);
    net::buffer_copy(net::buffer(coalesced_), buffers);
    return true;
  }

  // What an SSL call's failure means, from SSL_get_error and the error queue.
  error_code failure(int ret) const;

  enum class Step { Done, WantRead, Full, Failed };
  // One SSL call each, with the thread's error queue cleared first (it is shared by every
  // connection the thread serves).
  Step handshakeStep(error_code& ec);
  Step readStep(net::mutable_buffer b, std::size_t& got, error_code& ec);
  Step writeStep(net::const_buffer b, std::size_t& put, error_code& ec);
  void shutdownStep();

  struct HandshakeOp : net::coroutine {
    explicit HandshakeOp(TlsStream& stream) : s(stream) {}
    TlsStream& s;
    Step step = Step::Done;
    error_code result;
    bool waited = false;

    template <class Self> void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
      BOOST_ASIO_CORO_REENTER(*this) {
        for (;;) {
          step = s.handshakeStep(result);
          while (!result && s.pendingOutput() > 0) {
            waited = true;
            BOOST_ASIO_CORO_YIELD s.next_.async_write_some(s.outputChunk(), std::move(self));
            if (ec)
              result = ec;
            if (!ec)
              s.consumeOutput(n);
          }
          if (result || step != Step::WantRead)
            break;
          waited = true;
          BOOST_ASIO_CORO_YIELD s.next_.async_read_some(s.inputSpace(), std::move(self));
          if (ec) {
            result = ec;
            break;
          }
          s.commitInput(n);
        }
        if (!waited) {
          BOOST_ASIO_CORO_YIELD net::post(s.get_executor(), std::move(self));
        }
        self.complete(result);
      }
    }
  };

  template <class MutableBuffers> struct ReadOp : net::coroutine {
    ReadOp(TlsStream& stream, const MutableBuffers& b) : s(stream), buffers(b) {}
    TlsStream& s;
    MutableBuffers buffers;
    std::size_t got = 0;
    error_code result;
    bool waited = false;

    template <class Self> void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
      BOOST_ASIO_CORO_REENTER(*this) {
        for (;;) {
          if (s.readStep(beast::buffers_front(buffers), got, result) != Step::WantRead)
            break;
          if (s.pulled_) {
            result =
                s.pulled_ == net::error::eof ? error_code(ssl::error::stream_truncated) : s.pulled_;
            break;
          }
          waited = true;
          BOOST_ASIO_CORO_YIELD s.next_.async_read_some(s.inputSpace(), std::move(self));
          if (ec) {
            result = ec == net::error::eof ? error_code(ssl::error::stream_truncated) : ec;
            break;
          }
          s.commitInput(n);
        }
        if (!waited) {
          // Decrypted bytes were at hand: complete through the executor, never inline.
          BOOST_ASIO_CORO_YIELD net::post(s.get_executor(), std::move(self));
        }
        self.complete(result, got);
      }
    }
  };

  template <class ConstBuffers> struct WriteOp : net::coroutine {
    WriteOp(TlsStream& stream, const ConstBuffers& b) : s(stream), buffers(b) {}
    TlsStream& s;
    ConstBuffers buffers;
    std::size_t total = 0;
    error_code result;
    bool waited = false;

    // Feeds the buffers (past what went already) to OpenSSL until the pair is full.
    void encrypt() {
      if (total == 0 && s.coalesce(buffers)) {
        std::size_t put = 0;
        s.writeStep(net::buffer(s.coalesced_), put, result);
        total += put;
        return;
      }
      std::size_t skip = total;
      for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
           ++it) {
        net::const_buffer b = *it;
        if (skip >= b.size()) {
          skip -= b.size();
          continue;
        }
        b += skip;
        skip = 0;
        // With partial writes on, each SSL_write takes one record (16 KiB at most): go on
        // until the buffer is all in or the pair is full.
        while (b.size() > 0) {
          std::size_t put = 0;
          const Step step = s.writeStep(b, put, result);
          total += put;
          b += put;
          if (step != Step::Done || put == 0)
            return;
        }
      }
    }

    template <class Self> void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
      BOOST_ASIO_CORO_REENTER(*this) {
        for (;;) {
          encrypt();
          while (!result && s.pendingOutput() > 0) {
            waited = true;
            BOOST_ASIO_CORO_YIELD s.next_.async_write_some(s.outputChunk(), std::move(self));
            if (ec)
              result = ec;
            if (!ec)
              s.consumeOutput(n);
          }
          // Done unless the pair was too full (with a read's leftovers) to take anything.
          if (result || total > 0 || net::buffer_size(buffers) == 0)
            break;
        }
        if (!waited) {
          BOOST_ASIO_CORO_YIELD net::post(s.get_executor(), std::move(self));
        }
        self.complete(result, total);
      }
    }
  };

  struct ShutdownOp : net::coroutine {
    explicit ShutdownOp(TlsStream& stream) : s(stream) {}
    TlsStream& s;
    error_code result;
    bool waited = false;

    template <class Self> void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
      BOOST_ASIO_CORO_REENTER(*this) {
        s.shutdownStep();
        while (!result && s.pendingOutput() > 0) {
          waited = true;
          BOOST_ASIO_CORO_YIELD s.next_.async_write_some(s.outputChunk(), std::move(self));
          if (ec)
            result = ec;
          if (!ec)
            s.consumeOutput(n);
        }
        if (!waited) {
          BOOST_ASIO_CORO_YIELD net::post(s.get_executor(), std::move(self));
        }
        self.complete(result);
      }
    }
  };

  beast::tcp_stream next_;
  SSL* ssl_ = nullptr;
  BIO* net_ = nullptr;   // the network's end of the pair; the SSL object owns the other end
  bool canPull_ = false; // the socket is in non-blocking mode, so a pull never waits
  error_code pulled_;
  std::string coalesced_; // a short write's pieces, copied together
};

} // namespace zuvo::http
