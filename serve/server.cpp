// SPDX-License-Identifier: Apache-2.0
#include "serve/server.h"

#include <sys/stat.h>

#include <utility>  // before Asio, whose 1.74 headers need it

#include <openssl/crypto.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "kesta_printers.h"
#include "serve/auth.h"
#include "serve/config.h"
#include "serve/files.h"
#include "serve/jobs.h"
#include "serve/web.h"
#include "serve/pairing.h"
#include "serve/probe.h"
#include "runner/job.h"
#include "runner/job_options.h"

namespace kesta::serve {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Serves the print service's HTTP API and its event WebSocket on a few threads. A Session reads a
// request and passes it to Handle, where Route checks the Host, origin and token before it picks
// the resource. The answer goes back at once, except for a new job, which JobQueue answers later
// from its own thread. Job changes come in through an observer and, with the printer states the
// poller finds, go out to the event clients by Publish. Listen must have succeeded before Run,
// which blocks until a signal stops it.
const char kOpenApi[] =
#include "openapi_text.inc"
    ;

// ASCII letters alone, whatever the locale. Both the host names stored by Listen and the Host
// header pass through it, so the lookup ignores case.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

Response Json(http::status status, const json& body) {
    Response r{status, 11};
    r.set(http::field::content_type, "application/json");
    // Replies can carry a token or a job's state, so no cache may keep them.
    r.set(http::field::cache_control, "no-store");
    r.body() = body.dump() + "\n";
    return r;
}

// The shape every API error has: an object "error" with a fixed code for programs and a message
// for people. AnswerPairing reads the message by these keys, so a change here must be made there
// too.
Response Error(http::status status, const std::string& code, const std::string& message) {
    return Json(status, {{"error", {{"code", code}, {"message", message}}}});
}

// A template is a name in the folder, never a path: letters, digits, "_",
// "-" and inner dots.
bool TemplateName(const std::string& s) {
    // Submit puts the name between the folder and ".fmt". With no slash among the allowed
    // characters and no leading or double dot, the result stays directly in that folder:
    // "label-2.a" passes, "..x" and "a/b" do not.
    if (s.empty() || s.size() > 64 || s[0] == '.' || s.find("..") != std::string::npos)
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

// The words are compared as text with those ProbePrinter returns, since both end up in
// printerStates. "idle" and "unreachable" must stay spelled alike in the two places.
const char* StateName(PrinterState s) {
    switch (s) {
    case PrinterState::Idle: return "idle";
    case PrinterState::Printing: return "printing";
    case PrinterState::Stopped: return "stopped";
    case PrinterState::Unreachable: return "unreachable";
    case PrinterState::Unknown: break;
    }
    return "unknown";
}

// The header is a comma-separated list: "kesta.v1, kesta.token.abc" gives abc, and a list without
// the prefix gives an empty text, which Route treats as no token.
std::string SubprotocolToken(const Request& req) {
    std::string offered(req[http::field::sec_websocket_protocol]);
    const std::string prefix = "kesta.token.";
    size_t at = offered.find(prefix);
    if (at == std::string::npos) return "";
    size_t end = offered.find_first_of(", ", at);
    return offered.substr(at + prefix.size(),
                          end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

// The same object goes out in replies to job requests and in the events, so a key changed here
// changes both. Optional keys are left out rather than sent empty.
json JobJson(const JobRecord& j) {
    json v = {{"id", j.id},
              {"state", j.state},
              {"template", j.templateName},
              {"output", OutputName(j.output)},
              {"page", j.page},
              {"pages", j.pages}};
    if (!j.printer.empty()) v["printer"] = j.printer;
    if (j.copies > 1) v["copies"] = j.copies;
    // A bound of 0 means open. A last page of 5 alone gives "1-5", a first page of 3 alone gives
    // "3-".
    if (j.firstPage > 0 || j.lastPage > 0)
        v["pageRange"] = std::to_string(std::max(j.firstPage, 1)) + "-" +
                         (j.lastPage > 0 ? std::to_string(j.lastPage) : "");
    if (!j.options.empty()) {
        json options = json::object();
        for (auto& [name, value] : j.options) options[name] = value;
        v["options"] = options;
    }
    // A running job is not stopped at once; until it ends, its state stays "running" and this key
    // tells that the cancel was taken.
    if (j.cancelAsked && j.state == "running") v["cancelling"] = true;
    if (!j.errorCode.empty()) {
        v["error"] = {{"code", j.errorCode}, {"message", j.errorMessage}};
        if (!j.errorWhere.empty()) v["error"]["where"] = j.errorWhere;
    }
    // Links appear once the job is done, as JobGet refuses its files before that. "{n}" is for the
    // client to replace with a page number.
    if (j.state == "done" && j.output != OutputKind::Printer) {
        if (j.output == OutputKind::Png)
            v["pagesHref"] = "/v1/jobs/" + j.id + "/pages/{n}.png";
        else
            v["documentHref"] = "/v1/jobs/" + j.id + "/document";
    }
    return v;
}

}  // namespace

// A client of /v1/events, whatever stream it came by.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Called from whichever thread publishes, so an implementation must not touch its stream
    // directly but pass the event to the stream's executor.
    virtual void Send(std::string event) = 0;
};

// The state the connections, the printer poller and the job observer share. hosts, tls and
// acceptors are set up by Listen before the threads start and then read without a lock; listeners
// and the printer maps have a mutex each. config, tokens and jobs are references and must outlive
// it.
struct Server::Impl {
    const Config& config;
    Tokens& tokens;
    JobQueue& jobs;
    std::function<void(const std::string&)> log;
    // Declared before the acceptors, so it is destroyed after them, as they use it.
    asio::io_context io;
    // Held by pointer so that an acceptor stays where it is when the vector grows: Accept keeps a
    // reference to it across asynchronous calls.
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::set<std::string> hosts;
    std::mutex listenersMutex;
    // Weak, so the list does not keep a closed client alive; a session lives as long as one of its
    // handlers does.
    std::vector<std::weak_ptr<EventSink>> listeners;
    std::optional<asio::ssl::context> tls;  // with a certificate: every connection is TLS
    Pairings pairings;

    // The printers' states as last told to the events' clients: looked at
    // now and then, and as the service's own jobs begin and end on them.
    std::mutex printersMutex;
    // Used with printersMutex and printersStop to end the poller's wait early when the service
    // stops.
    std::condition_variable printersWake;
    bool printersStop = false;
    // The last state told to clients, by printer name. Guarded by printersMutex, like the flag
    // above and the map below.
    std::map<std::string, std::string> printerStates;
    // Keyed by job, not by printer: with two jobs on one printer, the end of the first still
    // leaves it printing.
    std::map<std::string, std::string> printingJobs;  // job id -> printer
    void PrinterIs(const std::string& name, std::string state);
    void PrinterJob(const JobRecord& j);
    void PollPrinters();

    void Publish(const std::string& event);
    void Listen(std::shared_ptr<EventSink> s);

    Impl(const Config& c, Tokens& t, JobQueue& j, std::function<void(const std::string&)> l)
        : config(c), tokens(t), jobs(j), log(std::move(l)), pairings(c.state, c.pairExpiry) {}

    void Accept(tcp::acceptor& a);
    // Answers through answer: at once, or for a job once it is on disk
    // (from the thread that synced it).
    void Handle(const Request& req, const std::string& peer, bool localPeer,
                std::function<void(Response)> answer);
    // A job to accept is left in accept, the answer then a 202 to fill in.
    Response Route(const Request& req, const std::string& origin, bool localPeer,
                   std::optional<Submission>& accept);
    bool MayAsk(const std::string& origin);
    Response Pair(const Request& req, const std::string& path);
    Response LocalAnswer(const Request& req, bool localPeer);
    Response Printers();
    Response Submit(const Request& req, std::optional<Submission>& accept);
    Response JobGet(const std::string& id, const std::string& rest, http::verb method);
};

// One client of /v1/events: the events as they come, in order; a client that
// falls too far behind is cut rather than held in memory.
template <typename Stream>
class EventSession : public EventSink, public std::enable_shared_from_this<EventSession<Stream>> {
public:
    // The stream arrives with its TLS session, if it has one, and with its executor, which is the
    // strand the connection was accepted on. The members below are used on that strand alone.
    explicit EventSession(Stream stream) : ws_(std::move(stream)) {}
    void Accept(const Request& req) {
        // The HTTP deadline still runs on the stream and would cut a quiet client; from here the
        // WebSocket's own timeouts take over.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A browser that offered subprotocols expects one of them back. "kesta.v1" is returned if
        // it was offered, and the token entry is never echoed.
        bool v1 = std::string(req[http::field::sec_websocket_protocol]).find("kesta.v1") !=
                  std::string::npos;
        ws_.set_option(beast::websocket::stream_base::decorator([v1](http::response_header<>& h) {
            if (v1) h.set(http::field::sec_websocket_protocol, "kesta.v1");
        }));
        ws_.read_message_max(4096);
        // Listening began before the handshake, so nothing that happens once the
        // client has its 101 is missed; what came meanwhile waits for the 101's
        // write to end, as a stream takes one write at a time.
        ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) return;
            // Events that came before this point were queued without a write. The first write
            // starts here, and WriteNext goes on until the queue is empty.
            self->open_ = true;
            if (!self->outbox_.empty()) self->WriteNext();
            self->Read();
        });
    }
    void Send(std::string event) override {
        // Posting moves the work to the stream's strand, so outbox_ and open_ need no lock and the
        // publishing thread does not wait for the network.
        asio::post(ws_.get_executor(),
                   [self = this->shared_from_this(), event = std::move(event)]() mutable {
                       // The entry being written counts too, so at most 1000 events are held for a
                       // client. Closing the stream makes the pending read and write fail, and the
                       // session ends when their handlers let go of it.
                       if (self->outbox_.size() >= 1000) {
                           beast::get_lowest_layer(self->ws_).close();
                           return;
                       }
                       self->outbox_.push_back(std::move(event));
                       // A size of 1 means nothing was being written. With more in the queue, the
                       // write under way goes on to the next event when it ends, and starting one
                       // here would overlap it.
                       if (self->open_ && self->outbox_.size() == 1) self->WriteNext();
                   });
    }

private:
    // Clients have nothing to say, but a read must be pending all the time: it is what notices a
    // close and handles the control frames. What arrives is thrown away.
    void Read() {
        ws_.async_read(in_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return;  // closed: the hub forgets it
            self->in_.consume(self->in_.size());
            self->Read();
        });
    }
    void WriteNext() {
        ws_.text(true);
        // The buffer points into the front entry, so that entry is removed when the write has
        // ended and not before. Adding to the back of a deque leaves it in place.
        ws_.async_write(asio::buffer(outbox_.front()),
                        [self = this->shared_from_this()](beast::error_code ec, size_t) {
                            // The failed event stays at the front, so the queue's size does not
                            // come back to 1 and Send starts no further write.
                            if (ec) return;
                            self->outbox_.pop_front();
                            if (!self->outbox_.empty()) self->WriteNext();
                        });
    }
    beast::websocket::stream<Stream> ws_;
    beast::flat_buffer in_;
    std::deque<std::string> outbox_;
    bool open_ = false;
};

// Clients that are gone are cleared out here, when a new one joins; Publish merely skips them.
void Server::Impl::Listen(std::shared_ptr<EventSink> s) {
    std::lock_guard lock(listenersMutex);
    std::erase_if(listeners, [](auto& w) { return w.expired(); });
    listeners.push_back(s);
}

// Takes strong references under the lock and sends after it is released. A session that closes
// meanwhile stays valid until its Send returns, and new clients can join during the sending.
void Server::Impl::Publish(const std::string& event) {
    std::vector<std::shared_ptr<EventSink>> live;
    {
        std::lock_guard lock(listenersMutex);
        for (auto& w : listeners)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->Send(event);
}

namespace {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One connection: Start, Read, OnRead, Answer and Write follow one another, and Write leads back
// to Read while the connection is kept open. The pending operation's handler holds the shared
// pointer, so a handler that returns without starting another operation ends the session.
template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
public:
    // The pack is empty for a plain connection and holds the TLS context for an encrypted one, so
    // one constructor fits both stream types.
    template <typename... Tls>
    Session(tcp::socket socket, Server::Impl& server, Tls&... tls)
        : stream_(std::move(socket), tls...), server_(server) {
        beast::error_code ec;
        auto ep = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
        // The peer may already be gone. Then peer_ stays empty and localPeer_ false, so the
        // connection does not count as one from this machine.
        if (!ec) peer_ = ep.address().to_string() + ":" + std::to_string(ep.port());
        auto a = ep.address();
        localPeer_ = !ec && (a.is_loopback() || (a.is_v6() && a.to_v6().is_v4_mapped() &&
                                                 a.to_v6().to_v4().is_loopback()));
    }
    // TLS first, within the time a request has.
    void Start() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            beast::get_lowest_layer(stream_).expires_after(
                std::chrono::seconds(server_.config.requestTimeout));
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        // A failed handshake has no one to answer in HTTP, so the
                                        // session just ends.
                                        if (!ec) self->Read();
                                    });
        } else {
            Read();
        }
    }
    void Read() {
        // A parser reads one message, so each request gets a new one. buffer_ is kept, as it may
        // already hold the start of the next request. Replacing the parser also destroys the last
        // request, so this must not run before its response was written.
        parser_.emplace();
        parser_->body_limit(server_.config.maxBody);
        parser_->header_limit(16 * 1024);
        // The whole request within the timeout, however slowly it trickles.
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(
            first_ ? server_.config.requestTimeout : server_.config.idleTimeout));
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::OnRead, this->shared_from_this()));
    }

private:
    void OnRead(beast::error_code ec, size_t) {
        // The client closed between two requests, the normal end of a kept connection.
        if (ec == http::error::end_of_stream) return Close();
        if (ec == http::error::body_limit) {
            server_.log("request from " + peer_ + " status=413 (body over " +
                        std::to_string(server_.config.maxBody) + " bytes)");
            // The rest of the body is still unread and would be taken for the next request, so the
            // connection is closed after the reply. The same holds for the malformed request
            // below.
            return Write(Error(http::status::payload_too_large, "body_too_large",
                               "the request body is larger than the service takes (" +
                                   std::to_string(server_.config.maxBody) + " bytes)"),
                         true);
        }
        // The stream has been closed by its timer, so no reply can be sent; the log is the one
        // trace left.
        if (ec == beast::error::timeout) {
            server_.log("request from " + peer_ + " cut: not received whole in time");
            return;
        }
        // The parser's errors share one category, and bad_target merely serves to name it. Socket
        // errors belong to others and end the session silently on the line after.
        if (ec && ec.category() == http::make_error_code(http::error::bad_target).category())
            return Write(Error(http::status::bad_request, "bad_request",
                               "not an HTTP/1.1 request: " + ec.message()),
                         true);
        if (ec) return;
        server_.Handle(
            parser_->get(), peer_, localPeer_, [self = this->shared_from_this()](Response r) {
                // At once on this session's strand; from the journal's thread, posted to it.
                asio::dispatch(self->stream_.get_executor(),
                               [self, r = std::move(r)]() mutable { self->Answer(std::move(r)); });
            });
    }
    void Answer(Response r) {
        // Route returns this status as a sign and the response itself is never sent: the WebSocket
        // makes its own. The stream moves to the event session, so nothing here may use stream_
        // afterwards, while the request in parser_ is still needed for the handshake.
        if (r.result() == http::status::switching_protocols) {
            auto events = std::make_shared<EventSession<Stream>>(std::move(stream_));
            server_.Listen(events);
            return events->Accept(parser_->get());
        }
        Write(std::move(r), !parser_->get().keep_alive());
    }
    void Write(Response r, bool close) {
        // The write refers to the response until it ends, so the handler shares ownership of it.
        auto res = std::make_shared<Response>(std::move(r));
        res->keep_alive(!close);
        // Sets the length from the body, so it has to come after the last change to the body.
        res->prepare_payload();
        // A new deadline for the reply: the one set for reading may be nearly used up, above all
        // after a job waited for its sync.
        beast::get_lowest_layer(stream_).expires_after(
            std::chrono::seconds(server_.config.requestTimeout));
        http::async_write(
            stream_, *res,
            [self = this->shared_from_this(), res, close](beast::error_code ec, size_t) {
                if (ec) return;
                if (close) return self->Close();
                self->first_ = false;
                self->Read();
            });
    }
    // Ends the sending side, so the client sees the end of the data after the last reply. The
    // socket is closed when the session is destroyed.
    void Close() {
        beast::error_code ec;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    Stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Server::Impl& server_;
    std::string peer_;
    bool localPeer_ = false;
    // The first request must arrive within requestTimeout. A later one gets idleTimeout, which
    // covers both the pause before it and its transfer.
    bool first_ = true;
};

}  // namespace

void Server::Impl::Accept(tcp::acceptor& a) {
    // A strand per connection keeps that connection's handlers from running at the same time,
    // although several threads run the io_context.
    a.async_accept(asio::make_strand(io), [this, &a](beast::error_code ec, tcp::socket socket) {
        // Run closes the acceptors to stop; taking up the next accept here would go on with a
        // closed one.
        if (ec == asio::error::operation_aborted) return;
        if (!ec && tls)
            std::make_shared<Session<TlsStream>>(std::move(socket), *this, *tls)->Start();
        else if (!ec)
            std::make_shared<Session<beast::tcp_stream>>(std::move(socket), *this)->Start();
        // Reached after a failed accept too, so one bad connection does not end the listening.
        Accept(a);
    });
}

// Runs Route on the connection's thread, writes the log line and passes the response to answer.
// req is valid during this call alone, so what the job's later reply needs is copied into the
// closures first.
void Server::Impl::Handle(const Request& req, const std::string& peer, bool localPeer,
                          std::function<void(Response)> answer) {
    auto begun = std::chrono::steady_clock::now();
    std::string origin(req[http::field::origin]);
    std::optional<Submission> accept;
    Response r = Route(req, origin, localPeer, accept);
    std::string target(req.target());
    target = target.substr(0, target.find('?'));  // a query may carry values; never logged
    // A pairing's id fetches its token once: whoever reads the log must not.
    if (target.rfind("/v1/pair/", 0) == 0) target = "/v1/pair/{id}";
    if (target.size() > 200) target = target.substr(0, 200) + "...";
    // Control characters and bytes beyond ASCII become "?", so a target can neither break the log
    // line nor add one.
    for (char& c : target)
        if (c < ' ' || c > '~') c = '?';
    std::string o = NormalOrigin(origin);
    // Called once the outcome is known, so for a job the milliseconds include the wait until it
    // was on disk.
    auto logged = [this, begun, line = "request " + std::string(req.method_string()) + " " + target,
                   tail = " peer=" + peer + (o.empty() ? "" : " origin=" + o)](const Response& r) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - begun)
                      .count();
        log(line + " status=" + std::to_string(r.result_int()) + tail +
            " ms=" + std::to_string(ms));
    };
    // Route sets accept for a valid new job and in no other case; all other responses are complete
    // already.
    if (!accept) {
        logged(r);
        return answer(std::move(r));
    }
    // The 202 with its headers (CORS) as made, its job filled in once on disk.
    auto reply = std::make_shared<Response>(std::move(r));
    jobs.Submit(
        std::move(*accept), [this, reply, logged, answer = std::move(answer)](
                                bool ok, const JobRecord& j, int status, const std::string& error) {
            Response& r = *reply;
            if (ok) {
                // Body and Location change while the other headers stay as Route made them. Write
                // sets the length later, so it cannot be out of step with the new body.
                r.body() = JobJson(j).dump() + "\n";
                r.set(http::field::location, "/v1/jobs/" + j.id);
            } else {
                log("job not accepted: " + error);
                // The queue chooses the status: 429 is named queue_full, any other state_folder.
                // Just the body of the new error is taken, so the CORS headers of the prepared
                // reply remain.
                r.result(static_cast<http::status>(status));
                r.body() =
                    Error(r.result(), status == 429 ? "queue_full" : "state_folder", error).body();
            }
            logged(r);
            answer(std::move(r));
        });
}

// True for an origin on the configured list or one the tokens know. The text is compared exactly,
// so callers pass what NormalOrigin returned; an empty origin is never let through.
bool Server::Impl::MayAsk(const std::string& origin) {
    return !origin.empty() && (std::find(config.allowOrigins.begin(), config.allowOrigins.end(),
                                         origin) != config.allowOrigins.end() ||
                               tokens.OriginAllowed(origin));
}

// The order of the checks matters. The Host comes first, for everything; then come the paths that
// work without a token, where the pairing ones make checks of their own; then the origin, the
// preflight, the token, and last the resource. What is added below the token check is protected by
// it.
Response Server::Impl::Route(const Request& req, const std::string& originHeader, bool localPeer,
                             std::optional<Submission>& accept) {
    // A page of another name that a rebinding resolver points at us sends
    // its own name in Host: only our names are served.
    if (!hosts.count(Lower(std::string(req[http::field::host]))))
        return Error(http::status::forbidden, "host_not_allowed",
                     "the Host header names none of the addresses the service listens on");
    // The JavaScript client and the demo page (serve/web.cpp), to any page:
    // a site not paired yet loads the client to pair.
    if (Response w;
        WebFile(config, req, std::string(req.target().substr(0, req.target().find('?'))), w))
        return w;
    {
        std::string path(req.target().substr(0, req.target().find('?')));
        // Both pairing paths leave before the origin and token checks, since a site that pairs has
        // no token yet and the local command sends no Origin.
        if (path == "/v1/local/pair") return LocalAnswer(req, localPeer);
        if (path == "/v1/pair" || path.rfind("/v1/pair/", 0) == 0) return Pair(req, path);
    }
    std::string origin;
    // A request without an Origin header, as from a command-line client, keeps an empty origin and
    // is judged by its token. A header that does not normalise also gives an empty text, but
    // MayAsk refuses that.
    if (req.find(http::field::origin) != req.end()) {
        origin = NormalOrigin(originHeader);
        if (!MayAsk(origin))
            return Error(http::status::forbidden, "origin_not_allowed",
                         "this site is not paired with the print service; its user runs "
                         "\"kesta serve pair " +
                             (origin.empty() ? std::string("ORIGIN") : origin) + "\" once");
    }
    auto withCors = [&](Response r) { return WithCors(std::move(r), origin); };
    // A browser's preflight carries no Authorization, so it has to be answered before the token is
    // asked for.
    if (req.method() == http::verb::options)
        return Preflight(req, origin, "GET, POST, DELETE", "Authorization, Content-Type");
    std::string path(req.target().substr(0, req.target().find('?')));
    if (path == "/v1/openapi.json" && req.method() == http::verb::get) {
        Response r{http::status::ok, 11};
        r.set(http::field::content_type, "application/json");
        r.body() = kOpenApi;
        return withCors(std::move(r));
    }
    std::string auth(req[http::field::authorization]);
    // The scheme is matched exactly and its seven characters are cut off: "Bearer abc" gives abc.
    // Any other scheme counts as no token.
    std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
    // A browser's WebSocket sets no header of its own: its token comes as
    // the subprotocol "kesta.token.TOKEN", offered beside "kesta.v1".
    bool events = path == "/v1/events";
    if (events && token.empty()) token = SubprotocolToken(req);
    // The token is checked together with the origin, not by itself.
    if (!tokens.TokenValid(origin, token)) {
        Response r =
            Error(http::status::unauthorized, token.empty() ? "token_missing" : "token_invalid",
                  token.empty() ? "the request carries no token (Authorization: Bearer TOKEN)"
                                : "the token is not the one paired with this site");
        r.set(http::field::www_authenticate, "Bearer");
        return withCors(std::move(r));
    }
    if (events) {
        if (req.method() != http::verb::get || !beast::websocket::is_upgrade(req))
            return withCors(Error(http::status::bad_request, "websocket_needed",
                                  "events: a WebSocket upgrade (GET, Upgrade: websocket)"));
        // Sent back without CORS headers, since Session does not write this response but hands the
        // connection to an EventSession.
        return Response{http::status::switching_protocols, 11};  // the session takes it over
    }
    if (path == "/v1/money-words") return withCors(MoneyWords(req));  // serve/web.cpp
    if (path == "/v1/printers") {
        if (req.method() != http::verb::get)
            return withCors(Error(http::status::method_not_allowed, "method_not_allowed",
                                  "printers: GET only"));
        return withCors(Printers());
    }
    if (path == "/v1/jobs") {
        if (req.method() != http::verb::post)
            return withCors(
                Error(http::status::method_not_allowed, "method_not_allowed", "jobs: POST only"));
        return withCors(Submit(req, accept));
    }
    const std::string prefix = "/v1/jobs/";
    if (path.rfind(prefix, 0) == 0) {
        // "/v1/jobs/ab12/pages/3.png" splits into the id ab12 and the rest "/pages/3.png"; without
        // a second slash the rest is empty and means the job itself.
        std::string rest = path.substr(prefix.size());
        std::string id = rest.substr(0, rest.find('/'));
        rest = rest.size() > id.size() ? rest.substr(id.size()) : "";
        return withCors(JobGet(id, rest, req.method()));
    }
    return withCors(
        Error(http::status::not_found, "not_found", "no such resource: " + path.substr(0, 100)));
}

// The page's side of a pairing: it asks, then polls for the answer.
Response Server::Impl::Pair(const Request& req, const std::string& path) {
    // Route comes here before its own origin check, so the origin is normalised and tested again
    // in this method.
    std::string origin = NormalOrigin(std::string(req[http::field::origin]));
    if (!MayAsk(origin))
        return Error(http::status::forbidden, "origin_refused",
                     "this site may not ask to be paired: it is not on the service's allow-list "
                     "(allow_origin in its configuration)");
    auto withCors = [&](Response r) { return WithCors(std::move(r), origin); };
    if (req.method() == http::verb::options)
        return Preflight(req, origin, "GET, POST", "Content-Type");
    if (path == "/v1/pair") {
        if (req.method() != http::verb::post)
            return withCors(
                Error(http::status::method_not_allowed, "method_not_allowed", "pair: POST only"));
        std::string id, code;
        // TooMany stands for either limit, the site's own or the one over all sites. Both
        // disappear as pairings are answered or expire.
        switch (pairings.Ask(origin, id, code)) {
        case Pairings::Asked::TooMany:
            return withCors(Error(http::status::too_many_requests, "too_many_pairings",
                                  "this site has pairings waiting for an answer already"));
        case Pairings::Asked::Failed:
            return withCors(Error(http::status::internal_server_error, "system",
                                  "cannot make a pairing: the system's random source failed"));
        case Pairings::Asked::Ok: break;
        }
        // The code is also returned to the page, so the user can compare the two before answering.
        log("pairing asked by " + origin + ": code " + code +
            "; the machine's user answers with "
            "\"kesta serve confirm " +
            code + "\" or \"kesta serve refuse " + code + "\"");
        return withCors(
            Json(http::status::accepted,
                 {{"id", id}, {"code", code}, {"expires_in", pairings.ExpirySeconds()}}));
    }
    std::string id = path.substr(std::strlen("/v1/pair/"));
    if (req.method() != http::verb::get)
        return withCors(
            Error(http::status::method_not_allowed, "method_not_allowed", "a pairing: GET only"));
    // Ids are 16 random bytes in hex. Another shape cannot be in the map, so it is answered as
    // over without a look.
    bool wellFormed =
        id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
    std::string token;
    auto answer = wellFormed ? pairings.Check(id, origin, token) : Pairings::Poll::Gone;
    switch (answer) {
    case Pairings::Poll::Pending: return withCors(Json(http::status::ok, {{"state", "pending"}}));
    case Pairings::Poll::Paired: {
        Response r = Json(http::status::ok, {{"state", "paired"}, {"token", token}});
        // The response has its copy by now, so this one is wiped rather than left in freed memory.
        OPENSSL_cleanse(token.data(), token.size());
        return withCors(std::move(r));
    }
    case Pairings::Poll::Refused:
        return withCors(Error(http::status::forbidden, "pair_refused",
                              "the machine's user refused to pair this site"));
    case Pairings::Poll::OtherOrigin:
        // Answered like an unknown pairing. The entry is left as it was, and its own site can
        // still fetch the token.
        return withCors(Error(http::status::not_found, "not_found", "no such pairing"));
    case Pairings::Poll::Gone: break;
    }
    return withCors(Error(http::status::gone, "pair_expired",
                          "the pairing is over (answered and fetched, expired, or never asked); "
                          "ask again"));
}

// The machine's user's answer (kesta serve confirm / refuse): from this
// machine, from no page, proved by the local secret.
Response Server::Impl::LocalAnswer(const Request& req, bool localPeer) {
    // Browsers add an Origin to a page's POST, so a request that has one did not come from the
    // command line. The two conditions hold together: a page open on this machine is a local peer
    // too.
    if (!localPeer || req.find(http::field::origin) != req.end())
        return Error(http::status::forbidden, "local_only",
                     "a pairing is answered on the service's machine by its user");
    if (req.method() != http::verb::post)
        return Error(http::status::method_not_allowed, "method_not_allowed", "POST only");
    json v = json::parse(req.body(), nullptr, false);
    // A missing key, a value that is not text and a body that is no object all give an empty text,
    // which the check below refuses.
    auto text = [&](const char* key) {
        auto it = v.is_object() ? v.find(key) : v.end();
        return v.is_object() && it != v.end() && it->is_string() ? it->get<std::string>()
                                                                 : std::string();
    };
    std::string answer = text("answer"), code = text("code"), proof = text("proof");
    // Has to come before pairings.Answer, which takes any word but "refuse" as a confirmation.
    if ((answer != "confirm" && answer != "refuse") || code.size() != 6 ||
        code.find_first_not_of("0123456789") != std::string::npos)
        return Error(http::status::bad_request, "bad_request",
                     "the body is {\"answer\": \"confirm\" or \"refuse\", \"code\": six "
                     "digits, \"proof\"}");
    std::string origin, error;
    switch (pairings.Answer(answer, code, proof, origin, error)) {
    case Pairings::Answered::Done:
        log("pairing of " + origin + (answer == "confirm" ? " confirmed" : " refused") +
            " by the machine's user");
        return Json(http::status::ok,
                    {{"origin", origin}, {"state", answer == "confirm" ? "paired" : "refused"}});
    case Pairings::Answered::UnknownCode:
        return Error(http::status::not_found, "unknown_code",
                     "no pairing waits with the code " + code + " (expired, or answered)");
    case Pairings::Answered::BadProof:
        log("a pairing answer for code " + code + " without the local secret was refused");
        return Error(http::status::forbidden, "bad_proof",
                     "the answer does not carry the service's local secret");
    case Pairings::Answered::Failed: break;
    }
    // Reached when the secret cannot be read or no token could be made; error then says which.
    log("pairing answer failed: " + error);
    return Error(http::status::internal_server_error, "state_folder", error);
}

// Records a state and tells the clients if it changed. The first state of a printer differs from
// the empty entry the map creates, so it is told as well.
void Server::Impl::PrinterIs(const std::string& name, std::string state) {
    {
        std::lock_guard lock(printersMutex);
        for (auto& [id, printer] : printingJobs)
            if (printer == name) state = "printing";  // a look at it does not undo our job
        auto& known = printerStates[name];
        // The poller calls this for all printers on each round; without the test clients would get
        // the same states over and over.
        if (known == state) return;
        known = state;
    }
    // Sent after the lock is released: Publish takes a lock of its own, and the two are never held
    // together.
    Publish(json{{"type", "printer"}, {"printer", name}, {"state", state}}.dump());
}

// Follows the jobs this service prints. printingJobs is changed before PrinterIs is called,
// because PrinterIs reads it: a finished job still listed there would turn its "idle" back into
// "printing".
void Server::Impl::PrinterJob(const JobRecord& j) {
    if (j.output != OutputKind::Printer) return;
    bool ended = j.state != "running" && j.state != "queued";
    {
        std::lock_guard lock(printersMutex);
        if (j.state == "running")
            printingJobs[j.id] = j.printer;
        else
            printingJobs.erase(j.id);
    }
    // A queued job changes no state. An ended one leaves the printer idle, or unreachable if it
    // failed with the code "output"; another job still running on it keeps it at "printing".
    if (j.state == "running")
        PrinterIs(j.printer, "printing");
    else if (ended)
        PrinterIs(j.printer,
                  j.state == "failed" && j.errorCode == "output" ? "unreachable" : "idle");
}

// Looks at the printers in rounds until printersStop is set. It has a thread to itself, as the
// probes block.
void Server::Impl::PollPrinters() {
    std::unique_lock lock(printersMutex);
    while (!printersStop) {
        // The lock must be off during a round: PrinterIs takes the same mutex, which a thread
        // cannot lock twice, and a probe may last seconds.
        lock.unlock();
        for (auto& p : ListPrinters().printers) PrinterIs(p.name, StateName(p.state));
        for (auto& name : config.printers) {
            bool busy = false;
            {
                std::lock_guard busyLock(printersMutex);
                for (auto& [id, printer] : printingJobs) busy = busy || printer == name;
            }
            // Not while our job prints on it: a printer may take one connection at a time.
            if (!busy) PrinterIs(name, ProbePrinter(name, 2000));
        }
        lock.lock();
        // Waits out the poll interval but returns at once when stopping. A round already begun is
        // finished first, so a stop can take as long as its probes.
        printersWake.wait_for(lock, std::chrono::seconds(config.printerPoll),
                              [this] { return printersStop; });
    }
}

// Joins the system's printers, listed afresh, with the configured ones, whose state is the last
// one recorded. Nothing is probed here, so a silent network printer does not delay the reply.
Response Server::Impl::Printers() {
    PrinterList list = ListPrinters();
    std::map<std::string, std::string> known;
    {
        std::lock_guard lock(printersMutex);
        known = printerStates;
        // A running job overrides the recorded state, in case its own change has not been recorded
        // yet.
        for (auto& [id, printer] : printingJobs) known[printer] = "printing";
    }
    // The fresh state counts unless it is "unknown" or our record says "printing". A queue listed
    // as idle while our job runs shows "printing"; a configured printer is always passed as
    // "unknown", so it shows the record, or "unknown" before its first look.
    auto state = [&](const std::string& name, const std::string& otherwise) {
        auto it = known.find(name);
        return it != known.end() && (it->second == "printing" || otherwise == "unknown")
                   ? it->second
                   : otherwise;
    };
    json printers = json::array();
    for (auto& p : list.printers)
        printers.push_back({{"name", p.name},
                            {"kind", p.kind == PrinterKind::Queue ? "queue" : "device"},
                            {"default", p.isDefault},
                            {"state", state(p.name, StateName(p.state))}});
    for (auto& name : config.printers)
        printers.push_back({{"name", name},
                            {"kind", "configured"},
                            {"default", false},
                            {"state", state(name, "unknown")}});
    json v = {{"printers", printers}, {"serverReached", list.serverReached}};
    // A listing that failed still gives status 200 with the printers that are known, and the
    // reason beside them.
    if (!list.error.empty()) v["error"] = list.error;
    return Json(http::status::ok, v);
}

// Checks the whole request and builds a Submission, but does not queue it. accept is set at the
// very end, so after any error it is still empty and Handle sends the error at once.
Response Server::Impl::Submit(const Request& req, std::optional<Submission>& accept) {
    json v = json::parse(req.body(), nullptr, false);
    if (v.is_discarded() || !v.is_object())
        return Error(http::status::bad_request, "bad_request", "the body is not a JSON object");
    auto text = [&](const char* key) {
        auto it = v.find(key);
        return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    Submission s;
    s.templateName = text("template");
    if (!TemplateName(s.templateName))
        return Error(
            http::status::bad_request, "bad_template",
            "template is the name of a format file in the service's template folder, not a path");
    struct stat st;
    std::string file = config.templates + "/" + s.templateName + ".fmt";
    // stat follows links, so a link to a regular file is a template; a folder of that name is not.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Error(http::status::not_found, "unknown_template",
                     "no template named " + s.templateName);
    std::string output = text("output");
    if (output == "pdf")
        s.output = OutputKind::Pdf;
    else if (output == "png")
        s.output = OutputKind::Png;
    else if (output == "text")
        s.output = OutputKind::Text;
    else if (output == "printer")
        s.output = OutputKind::Printer;
    else
        return Error(http::status::bad_request, "bad_output",
                     "output is printer, pdf, png or text");
    if (s.output == OutputKind::Printer) {
        s.printer = text("printer");
        // The default printer goes through the same check as a named one.
        if (s.printer.empty()) s.printer = DefaultPrinter();
        if (s.printer.empty())
            return Error(http::status::bad_request, "no_printer",
                         "no printer named and no default printer");
        // A client names a printer the machine has, never a device or address of its own.
        bool known = std::find(config.printers.begin(), config.printers.end(), s.printer) !=
                     config.printers.end();
        // The system's printers are listed just when the configuration does not have the name,
        // which spares a lookup for the configured ones.
        if (!known)
            for (auto& p : ListPrinters().printers)
                if (p.name == s.printer) known = true;
        if (!known)
            return Error(http::status::not_found, "unknown_printer",
                         "no printer named " + s.printer.substr(0, 200));
    }
    if (auto c = v.find("copies"); c != v.end()) {
        // The range is tested as long long before the value is narrowed to int, so a large number
        // is refused rather than wrapped into the range.
        if (!c->is_number_integer() || c->get<long long>() < 1 || c->get<long long>() > 99)
            return Error(http::status::bad_request, "bad_option",
                         "copies is a whole number from 1 to 99");
        s.copies = c->get<int>();
        // One copy is allowed for any output, as it asks for nothing special.
        if (s.copies > 1 && s.output != OutputKind::Printer)
            return Error(http::status::bad_request, "bad_option",
                         "copies are for a printer; a document is fetched once and printed as "
                         "often as wanted");
    }
    if (auto range = v.find("pageRange"); range != v.end()) {
        // "N", "N-M", "N-" (to the end) or "-M" (from the first).
        std::string r = range->is_string() ? range->get<std::string>() : "?";
        size_t dash = r.find('-');
        // An empty bound passes and leaves the field at its default, the open end. Seven digits at
        // most keep stoi within int, and 0 is refused because pages start at 1.
        auto page = [&](const std::string& t, int& out) {
            if (t.empty()) return true;
            if (t.size() > 7 || t.find_first_not_of("0123456789") != std::string::npos)
                return false;
            out = std::stoi(t);
            return out >= 1;
        };
        // "5" has no dash, so both bounds are 5; "3-" leaves the last page open, "-4" the first.
        // In "2-3-4" the text after the first dash is "3-4", which is not a number.
        bool ok = r != "-" && page(r.substr(0, dash), s.firstPage) &&
                  page(dash == std::string::npos ? r : r.substr(dash + 1), s.lastPage) &&
                  (s.lastPage == 0 || s.firstPage <= s.lastPage) && !r.empty();
        if (!ok)
            return Error(http::status::bad_request, "bad_option",
                         "pageRange is \"N\", \"N-M\", \"N-\" or \"-M\" with pages from 1, "
                         "N not after M");
        if (s.output != OutputKind::Png)
            return Error(http::status::bad_request, "bad_option",
                         "a page range is for png output (the pages a page shows); a printer, "
                         "pdf or text job has every page");
    }
    // Job options: the runner's, by name, checked as it checks them.  No
    // path a client sends reaches the file system: a form under the fields
    // is the template's own (FORM_IMAGE).
    if (auto options = v.find("options"); options != v.end()) {
        if (!options->is_object())
            return Error(http::status::bad_request, "bad_option",
                         "options is an object of job options by name");
        // A job that is thrown away: setting the options on it lets the runner judge names and
        // values. They go on as text in the order the JSON object gives.
        runner::Job scratch;
        for (auto& [name, value] : options->items()) {
            if (name == "background" || name == "print_background")
                return Error(http::status::bad_request, "background_refused",
                             "a client names no background: the template's [PAPER] FORM_IMAGE "
                             "is the form under the fields");
            // The runner takes text, so true becomes "true" and 12 becomes "12". Fractions, null,
            // arrays and objects are refused.
            std::string text;
            if (value.is_boolean())
                text = value.get<bool>() ? "true" : "false";
            else if (value.is_number_integer())
                text = std::to_string(value.get<long long>());
            else if (value.is_string())
                text = value.get<std::string>();
            else
                return Error(http::status::bad_request, "bad_option",
                             "an option's value is text, a whole number or true/false");
            // An empty text from the runner means the option was taken; otherwise the text is the
            // reason, passed on to the client.
            if (std::string problem = runner::SetJobOption(scratch, name, text); !problem.empty())
                return Error(http::status::bad_request, "bad_option", problem);
            s.options.emplace_back(name, text);
        }
    }
    // The form of the data decides: an object is a JSON report and is written out again as text,
    // while a string needs dataFormat to say how to read it.
    auto data = v.find("data");
    if (data == v.end()) return Error(http::status::bad_request, "bad_data", "the job has no data");
    if (data->is_object()) {
        s.dataFormat = "json";
        s.data = data->dump();
    } else if (data->is_string()) {
        s.dataFormat = text("dataFormat");
        if (s.dataFormat != "csv" && s.dataFormat != "jsonl")
            return Error(http::status::bad_request, "bad_data",
                         "data as text needs dataFormat csv or jsonl; a JSON report is an object");
        s.data = data->get<std::string>();
    } else {
        return Error(http::status::bad_request, "bad_data",
                     "data is a JSON report (an object) or CSV / JSON Lines text");
    }
    accept = std::move(s);
    // A placeholder. Handle puts the job into the body once it is on disk, or turns the reply into
    // an error.
    return Json(http::status::accepted, json::object());
}

// rest is what follows the id: empty for the job itself, else "/document" or "/pages/N.png". The
// file sent is chosen from the job's output kind and never from the client's text, except for a
// page number that was parsed and checked.
Response Server::Impl::JobGet(const std::string& id, const std::string& rest, http::verb method) {
    JobRecord j;
    // The id becomes part of a folder path further down, so its form is checked before it is used
    // at all.
    if (!ValidJobId(id) || !jobs.Find(id, j))
        return Error(http::status::not_found, "unknown_job", "no job " + id.substr(0, 40));
    if (rest.empty()) {
        if (method == http::verb::get) return Json(http::status::ok, JobJson(j));
        if (method == http::verb::delete_) {
            // The reply follows the state j has after the call: 202 while the job still runs, 200
            // when it is cancelled, 409 when it ended some other way. Asking again for a cancelled
            // job gives 200 too.
            jobs.Cancel(id, j);
            if (j.state == "running")  // it ends cancelled at its next row or page
                return Json(http::status::accepted, JobJson(j));
            if (j.state != "cancelled")
                return Error(http::status::conflict, "not_cancellable",
                             "the job is " + j.state + ": it is over");
            return Json(http::status::ok, JobJson(j));
        }
        return Error(http::status::method_not_allowed, "method_not_allowed",
                     "a job: GET or DELETE");
    }
    if (method != http::verb::get)
        return Error(http::status::method_not_allowed, "method_not_allowed",
                     "a job's document: GET only");
    // Files are served from finished jobs alone, so a document still being written is never sent
    // in part.
    if (j.state != "done" || j.output == OutputKind::Printer)
        return Error(http::status::not_found, "no_document",
                     j.output == OutputKind::Printer ? "a printer job keeps no document"
                                                     : "the job is " + j.state);
    std::string file, type;
    if (rest == "/document" && j.output == OutputKind::Pdf) {
        file = "/document.pdf";
        type = "application/pdf";
    } else if (rest == "/document" && j.output == OutputKind::Text) {
        file = "/document.txt";
        type = "text/plain; charset=GB18030";
    } else if (rest.rfind("/pages/", 0) == 0 && j.output == OutputKind::Png) {
        std::string n = rest.substr(7);
        int page = 0;
        // With ".png" taken off, 5 to 11 characters leave one to seven digits, which an int can
        // hold. A bad name sets page to -1, which also ends the loop below and is refused by the
        // range test, since first is at least 1.
        if (n.size() < 5 || n.size() > 11 || n.compare(n.size() - 4, 4, ".png") != 0) page = -1;
        for (size_t i = 0; page >= 0 && i + 4 < n.size(); ++i)
            page = n[i] >= '0' && n[i] <= '9' ? page * 10 + (n[i] - '0') : -1;
        // The range is cut to the pages the document has: pages 3 to 9 asked of a job with 5 pages
        // leave 3 to 5.
        int first = std::max(j.firstPage, 1), last = j.lastPage > 0 ? j.lastPage : j.pages;
        last = std::min(last, j.pages);
        if (page < first || page > last)
            return Error(http::status::not_found, "no_page",
                         "the document keeps pages " + std::to_string(first) + " to " +
                             std::to_string(last));
        char name[32];
        // Four digits with leading zeros, more where needed: 7 gives /page-0007.png. The name must
        // match what the job's folder holds.
        std::snprintf(name, sizeof name, "/page-%04d.png", page);
        file = name;
        type = "image/png";
    } else {
        return Error(http::status::not_found, "not_found", "the job has no such document");
    }
    Response r{http::status::ok, 11};
    // Read whole into the body, so the service holds the document in memory until it is sent.
    if (!ReadWholeFile(jobs.Folder(id) + file, r.body()))
        return Error(http::status::internal_server_error, "state_folder",
                     "the job's document cannot be read");
    r.set(http::field::content_type, type);
    r.set(http::field::cache_control, "no-store");
    return r;
}

Server::Server(const Config& config, Tokens& tokens, JobQueue& jobs,
               std::function<void(const std::string&)> log)
    : impl_(std::make_unique<Impl>(config, tokens, jobs, std::move(log))) {
    // The observer keeps a plain pointer to impl_, so the queue must not report jobs after the
    // Server is destroyed. It sends the job's event first and the printer's state after it.
    // Publish and PrinterJob lock what they share, so it may be called from another thread than
    // those serving requests.
    jobs.SetObserver([impl = impl_.get()](const JobRecord& j) {
        json event = JobJson(j);
        event["type"] = "job";
        impl->Publish(event.dump());
        impl->PrinterJob(j);
        // A printer that fails a job is worth a word of its own to a page
        // that shows the printers.
        if (j.output == OutputKind::Printer && j.state == "failed" && j.errorCode == "output")
            impl->Publish(json{{"type", "printer"},
                               {"printer", j.printer},
                               {"state", "failing"},
                               {"message", j.errorMessage}}
                              .dump());
    });
}

// Defined here because the destructor of a unique_ptr needs the complete Impl, which exists in
// this file alone.
Server::~Server() = default;

// Sets up TLS, the accepted Host names and the open sockets, before Run and its threads. On false,
// error names the setting at fault; acceptors opened before it stay in the list, so the Server
// should not be run.
bool Server::Listen(std::string& error) {
    auto& c = impl_->config;
    if (UsesTls(c)) {
        auto& ctx = impl_->tls.emplace(asio::ssl::context::tls_server);
        beast::error_code ec;
        // With the older protocols switched off, TLS 1.2 is the lowest a client can use.
        ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1,
                        ec);
        ctx.use_certificate_chain_file(c.tlsCertificate, ec);
        if (ec) {
            error = "tls_certificate " + c.tlsCertificate + ": " + ec.message();
            return false;
        }
        ctx.use_private_key_file(c.tlsKey, asio::ssl::context::pem, ec);
        if (ec) {
            error = "tls_key " + c.tlsKey + ": " + ec.message();
            return false;
        }
    }
    std::string port = std::to_string(c.port);
    // Stored with the port, as a Host header has it: "Shop.local" on port 9000 becomes
    // "shop.local:9000". A service on a wildcard address answers to its other names and addresses
    // if they are among hostNames.
    for (auto& name : c.hostNames) impl_->hosts.insert(Lower(name) + ":" + port);
    impl_->hosts.insert("localhost:" + port);
    // An address names no site a resolver could rebind; the local answers use them.
    impl_->hosts.insert("127.0.0.1:" + port);
    impl_->hosts.insert("[::1]:" + port);
    for (auto& a : c.listen) {
        beast::error_code ec;
        auto address = asio::ip::make_address(a == "localhost" ? "127.0.0.1" : a, ec);
        if (ec) {
            error = "listen: not an address: " + a;
            return false;
        }
        // Built from the parsed address, so a long spelling of an IPv6 address in the
        // configuration is stored in its short form, in brackets.
        impl_->hosts.insert(address.is_v6() ? "[" + address.to_string() + "]:" + port
                                            : address.to_string() + ":" + port);
        auto acc = std::make_unique<tcp::acceptor>(impl_->io);
        tcp::endpoint ep(address, c.port);
        // Each step runs if the one before it succeeded, so ec still holds the first error when it
        // is looked at below.
        acc->open(ep.protocol(), ec);
        if (!ec && address.is_v6()) acc->set_option(asio::ip::v6_only(true), ec);
        // Lets a restarted service bind its port while connections of the earlier run still linger
        // in the system.
        if (!ec) acc->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acc->bind(ep, ec);
        if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
        // Passed over only for the IPv6 loopback, and only if more than one address is configured;
        // otherwise a missing address is an error like any other.
        if (ec == boost::system::errc::address_not_available && address.is_v6() &&
            address.is_loopback() && c.listen.size() > 1) {
            // A machine with IPv6 turned off still has 127.0.0.1.
            impl_->log("not listening on " + a + ": " + ec.message());
            continue;
        }
        if (ec) {
            error = "cannot listen on " + a + " port " + port + ": " + ec.message();
            return false;
        }
        impl_->acceptors.push_back(std::move(acc));
    }
    return true;
}

// Blocks until SIGTERM or SIGINT, and returns after its threads have ended. Handlers still waiting
// when the io_context stops are not run, so open connections get no further reply.
void Server::Run() {
    asio::signal_set signals(impl_->io, SIGTERM, SIGINT);
    signals.async_wait([this](beast::error_code, int sig) {
        impl_->log(std::string("stopping on ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT") +
                   ": running jobs finish, queued jobs are kept");
        // The acceptors close first, so no new connection comes in; stop then makes every run call
        // return, here and in the other threads.
        for (auto& a : impl_->acceptors) a->close();
        impl_->io.stop();
        std::lock_guard lock(impl_->printersMutex);
        // Set under the mutex the poller waits with. Otherwise it could test the flag, miss the
        // notification and sleep through a whole interval.
        impl_->printersStop = true;
        impl_->printersWake.notify_all();
    });
    std::thread poller;
    // With an interval of 0 there is no poller, and the states recorded come from the service's
    // own jobs.
    if (impl_->config.printerPoll > 0) poller = std::thread([this] { impl_->PollPrinters(); });
    for (auto& a : impl_->acceptors) impl_->Accept(*a);
    std::vector<std::thread> threads;
    // Three threads and the calling one run handlers, four in all; a slow request such as a
    // printer listing occupies one and leaves the others free.
    for (int i = 0; i < 3; ++i) threads.emplace_back([this] { impl_->io.run(); });
    impl_->io.run();
    for (auto& t : threads) t.join();
    // Joined last and only if it was started. It can hold up the return until its current round of
    // probes is over.
    if (poller.joinable()) poller.join();
}

}  // namespace kesta::serve
