#include "http/response_stream.hpp"
#include "http/tls.hpp"
#include "http/tls_stream.hpp"
#include "support/engine/test_certs.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace zuvo::http {
namespace {

using tcp = net::ip::tcp;

// The server's TlsStream and an Asio TLS client, joined over loopback, with their handshake done.
struct TlsPair {
  test::TestCerts certs;
  net::io_context io;
  std::optional<ssl::context> serverCtx;
  ssl::context clientCtx{ssl::context::tls_client};
  std::optional<TlsStream> server;
  std::optional<ssl::stream<tcp::socket>> client;

  TlsPair() {
    auto made = makeServerTls(test::slurp(certs.certPath()), test::slurp(certs.keyPath()));
    if (!made) {
      ADD_FAILURE() << made.error().text;
      return;
    }
    serverCtx.emplace(std::move(*made));
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    client.emplace(io, clientCtx); // the certificate is not checked: both ends are ours
    client->next_layer().connect(acceptor.local_endpoint());
    server.emplace(beast::tcp_stream(acceptor.accept()), *serverCtx);

    boost::system::error_code serverEc = net::error::would_block;
    boost::system::error_code clientEc = net::error::would_block;
    server->async_handshake([&](boost::system::error_code ec) { serverEc = ec; });
    client->async_handshake(ssl::stream_base::client,
                            [&](boost::system::error_code ec) { clientEc = ec; });
    io.run_for(std::chrono::seconds(10));
    io.restart();
    EXPECT_FALSE(serverEc) << serverEc.message();
    EXPECT_FALSE(clientEc) << clientEc.message();
  }
};

TEST(TlsStream, AWholeBodyBlockGoesInOneWrite) {
  TlsPair p;
  ASSERT_TRUE(p.server && p.client);
  // A response block and a head: nine records. Taking one record a call would cost a socket
  // write and a trip through the I/O loop per 16 KiB.
  const std::string block(ResponseStream::kBlockBytes + 1024, 'x');
  std::optional<std::size_t> written;
  p.server->async_write_some(net::buffer(block), [&](boost::system::error_code ec, std::size_t n) {
    EXPECT_FALSE(ec) << ec.message();
    written = n;
  });
  std::string got(block.size(), '\0');
  std::optional<std::size_t> read;
  net::async_read(*p.client, net::buffer(got), [&](boost::system::error_code ec, std::size_t n) {
    EXPECT_FALSE(ec) << ec.message();
    read = n;
  });
  p.io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(written, block.size());
  EXPECT_EQ(read, block.size());
  EXPECT_TRUE(got == block) << "the bytes read differ from the bytes written";
}

} // namespace
} // namespace zuvo::http
