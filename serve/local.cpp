// SPDX-License-Identifier: Apache-2.0
#include "serve/local.h"

#include <utility>  // before Asio, whose 1.74 headers need it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "serve/config.h"
#include "serve/pairing.h"

namespace kesta::serve {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

// The service's own address on this machine: a loopback one it listens on,
// else loopback itself when it listens on every address.
std::string LocalAddress(const Config& c) {
    for (auto& a : c.listen)
        if (IsLoopback(a)) return a == "localhost" ? "127.0.0.1" : a;
    // The server binds IPv6 sockets for IPv6 alone, so a service on "::" does not answer at
    // 127.0.0.1.
    for (auto& a : c.listen)
        if (a == "::") return "::1";
    return "127.0.0.1";
}

template <typename Stream>
bool Exchange(Stream& stream, http::request<http::string_body>& req,
              http::response<http::string_body>& res, beast::error_code& ec) {
    // One request and one response. The read buffer is local, so bytes beyond the response are
    // dropped with it and the stream is not meant for a second exchange.
    http::write(stream, req, ec);
    if (ec) return false;
    beast::flat_buffer buffer;
    http::read(stream, buffer, res, ec);
    return !ec;
}

}  // namespace

// Reads the secret file, sends the answer with its proof in one POST, then prints the result or
// logs why it failed. It must run as the file's owner, because ReadLocalSecret refuses a file of
// another user.
int AnswerPairing(const Config& config, const std::string& answer, const std::string& code,
                  std::function<void(const std::string&)> log) {
    std::string secret, error;
    if (!ReadLocalSecret(config.state, secret, error)) {
        log(error);
        return 1;
    }
    std::string address = LocalAddress(config);
    std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    http::request<http::string_body> req{http::verb::post, "/v1/local/pair", 11};
    req.set(http::field::host, host + ":" + std::to_string(config.port));
    req.set(http::field::content_type, "application/json");
    req.body() =
        json{{"answer", answer}, {"code", code}, {"proof", LocalProof(secret, answer, code)}}
            .dump();
    req.prepare_payload();
    http::response<http::string_body> res;
    beast::error_code ec;
    asio::io_context io;
    tcp::endpoint ep(asio::ip::make_address(address, ec), config.port);
    bool ok = false;
    // Both branches test ec, so an address that does not parse skips the connection and is
    // reported below with ec's message.
    if (!ec && UsesTls(config)) {
        // The answer carries a proof for this code alone, never the secret:
        // the certificate need not be checked on loopback.
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        ctx.set_verify_mode(asio::ssl::verify_none);
        beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
        beast::get_lowest_layer(stream).connect(ep, ec);
        if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
        ok = !ec && Exchange(stream, req, res, ec);
    } else if (!ec) {
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(30));
        stream.connect(ep, ec);
        ok = !ec && Exchange(stream, req, res, ec);
    }
    if (!ok) {
        log("cannot reach the service on " + host + " port " + std::to_string(config.port) + ": " +
            ec.message() + " (is it running with this configuration?)");
        return 1;
    }
    // Parsing without exceptions gives a discarded value for a body that is not JSON. That value
    // is no object, so the reply counts as a failure even with status 200.
    json v = json::parse(res.body(), nullptr, false);
    if (res.result() == http::status::ok && v.is_object()) {
        std::printf("%s %s\n", v.value("origin", "").c_str(),
                    answer == "confirm" ? "is paired; its page gets its token" : "is refused");
        return 0;
    }
    // The message comes from the server's error object; for a reply of another shape, the first
    // 200 bytes of its body are shown instead.
    std::string message = v.is_object() && v.contains("error") && v["error"].is_object()
                              ? v["error"].value("message", "")
                              : res.body().substr(0, 200);
    log(answer + " " + code + ": " + message);
    return 1;
}

}  // namespace kesta::serve
