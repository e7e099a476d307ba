// SPDX-License-Identifier: Apache-2.0
#include "serve/config.h"

#include <sys/stat.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "serve/auth.h"

namespace kesta::serve {

namespace {

// Finds, reads and checks the service's configuration. LoadConfig sets defaults that depend on the
// path, then lets each line override them and stops at the first bad one. CheckConfig looks at the
// folders, the PEM files and how the keys fit together, so the order of different keys in the file
// does not matter. LoadConfig reports through error; CheckConfig and its helpers return the
// problem as text, empty when there is none.
std::string Home() {
    const char* h = std::getenv("HOME");
    return h && *h ? h : "/";
}

// A variable that is unset, empty or not an absolute path gives way to the fallback: with
// HOME=/home/u, ".config" becomes "/home/u/.config".
std::string XdgDir(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v && *v == '/') return v;
    return Home() + "/" + fallback;
}

// Whatever makes stat fail counts as absent, a dangling link or a closed parent folder included,
// and DefaultConfigPath then moves on to its next choice.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string Trim(const std::string& s) {
    // The carriage return is among the blanks so that a file with CRLF line ends reads the same.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The whole text must be the number: "10s", "+5" and " 5" fail. A value too big for T is an error
// from from_chars, not a wrapped number, so port 70000 is refused. out changes on success alone.
template <typename T>
bool Number(const std::string& s, T min, T max, T& out) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < min || v > max) return false;
    out = v;
    return true;
}

std::string FolderProblem(const char* what, const std::string& path, int mode) {
    if (path.empty()) return std::string("no ") + what + " folder configured";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::string(what) + " folder " + path + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::string(what) + " folder " + path + ": not a folder";
    // On a folder, X_OK is the right to reach the files in it. errno is read at once, before
    // another call can change it.
    if (::access(path.c_str(), mode) != 0)
        return std::string(what) + " folder " + path + ": " + std::strerror(errno);
    return "";
}

// Whether the PEM files make a server's TLS: a certificate (chain) and its key.
std::string TlsProblem(const Config& c) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()),
                                                          SSL_CTX_free);
    // Reports the oldest error and drops the rest: OpenSSL's queue belongs to the thread, and
    // entries left there could be taken for the failure of a later call.
    auto why = [] {
        char text[256] = "";
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        ERR_clear_error();
        return std::string(text);
    };
    if (!ctx) return "TLS cannot be set up: " + why();
    // The certificate goes in before the key, since loading a key compares it with the certificate
    // already there.
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), c.tlsCertificate.c_str()) != 1)
        return "tls_certificate " + c.tlsCertificate + ": not a PEM certificate (" + why() + ")";
    bool loaded = SSL_CTX_use_PrivateKey_file(ctx.get(), c.tlsKey.c_str(), SSL_FILETYPE_PEM) == 1;
    // A mismatch here means the file held a readable key that belongs to another certificate, so
    // it is left to the message below. The error is peeked at, not taken, so that why() can still
    // report it.
    if (!loaded && ERR_GET_REASON(ERR_peek_last_error()) != X509_R_KEY_VALUES_MISMATCH)
        return "tls_key " + c.tlsKey + ": not a PEM private key (" + why() + ")";
    // The second test is needed as well: a key of another type than the certificate's can load
    // without complaint.
    if (!loaded || SSL_CTX_check_private_key(ctx.get()) != 1) {
        ERR_clear_error();
        return "tls_key " + c.tlsKey + ": not the key of tls_certificate " + c.tlsCertificate;
    }
    return "";
}

}  // namespace

bool IsLoopback(const std::string& a) {
    return a == "::1" || a == "localhost" || a.rfind("127.", 0) == 0;
}

// An empty result is not a failure: LoadConfig takes it as the order to use the defaults.
std::string DefaultConfigPath() {
    std::string user = XdgDir("XDG_CONFIG_HOME", ".config") + "/kesta/serve.conf";
    if (Exists(user)) return user;
    if (Exists("/etc/kesta/serve.conf")) return "/etc/kesta/serve.conf";
    return "";
}

bool LoadConfig(const std::string& path, Config& c, std::string& error) {
    // Starts from a fresh Config, so nothing of an earlier load survives.
    c = Config{};
    c.file = path;
    // A system-wide file keeps its state with the system's; a user's with the user's.
    bool system = path.rfind("/etc/", 0) == 0;
    // The path is judged as written. "/etc/kesta/serve.conf" gives "/var/lib/kesta/serve";
    // "/home/u/my.conf", a relative path or an empty one gives the user's folders.
    c.state =
        system ? "/var/lib/kesta/serve" : XdgDir("XDG_STATE_HOME", ".local/state") + "/kesta/serve";
    c.templates = system ? "/etc/kesta/templates"
                         : XdgDir("XDG_DATA_HOME", ".local/share") + "/kesta/templates";
    if (path.empty()) return true;
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    int lineNo = 0;
    bool listenSet = false;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        std::string where = path + ":" + std::to_string(lineNo) + ": ";
        // There is no quoting: a "#" inside a value cuts it off too, so a path in this file cannot
        // contain one.
        if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = Trim(line);
        if (line.empty()) continue;
        // The first "=" divides the line; later ones belong to the value.
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = where + "not \"key = value\"";
            return false;
        }
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        bool ok = true;
        if (key == "listen") {
            if (!listenSet) c.listen.clear();
            listenSet = true;
            for (auto& w : Words(value)) c.listen.push_back(w);
            ok = !c.listen.empty();
        } else if (key == "port") {
            // T is named because the limits are int literals and the port is an unsigned short;
            // deduction would find two types.
            ok = Number<unsigned short>(value, 1, 65535, c.port);
        } else if (key == "host_name") {
            for (auto& w : Words(value)) c.hostNames.push_back(w);
        } else if (key == "templates") {
            c.templates = value;
            // The value is used as it stands, with no expansion of "~", so "~/templates" is
            // refused like a relative path.
            ok = !value.empty() && value[0] == '/';
        } else if (key == "state") {
            c.state = value;
            ok = !value.empty() && value[0] == '/';
        } else if (key == "tls_certificate") {
            c.tlsCertificate = value;
        } else if (key == "tls_key") {
            c.tlsKey = value;
        } else if (key == "allow_origin") {
            for (auto& w : Words(value)) {
                std::string o = NormalOrigin(w);
                // Gathers the result over the words, so one bad origin fails the line even when
                // good ones follow it.
                ok = ok && !o.empty();
                c.allowOrigins.push_back(o);
            }
            ok = ok && !c.allowOrigins.empty();
        } else if (key == "printer_poll") {
            ok = Number(value, 0, 3600, c.printerPoll);
        } else if (key == "pair_expiry") {
            ok = Number(value, 1, 3600, c.pairExpiry);
        } else if (key == "printer") {
            ok = !value.empty();
            c.printers.push_back(value);
        } else if (key == "max_body") {
            ok = Number<unsigned long long>(value, 1024, 1ull << 32, c.maxBody);
        } else if (key == "max_pages") {
            ok = Number(value, 1, 1000000, c.maxPages);
        } else if (key == "max_queued") {
            ok = Number(value, 1, 1000000, c.maxQueued);
        } else if (key == "request_timeout") {
            ok = Number(value, 1, 3600, c.requestTimeout);
        } else if (key == "idle_timeout") {
            ok = Number(value, 1, 3600, c.idleTimeout);
        } else if (key == "keep_hours") {
            ok = Number(value, 0, 100000, c.keepHours);
        } else if (key == "workers") {
            ok = Number(value, 0, 1024, c.workers);
        } else if (key == "web_folder") {  // the browser's files (serve/web.cpp)
            c.webFolder = value;
            ok = !value.empty() && value[0] == '/';
        } else if (key == "demo_page") {
            ok = value == "on" || value == "off";
            c.demoPage = value == "on";
        } else {
            error = where + "unknown key \"" + key + "\"";
            return false;
        }
        // The branches above have already written to c, so after a false return it is partly
        // filled and not for use.
        if (!ok) {
            error = where + "bad value for " + key + ": \"" + value + "\"";
            return false;
        }
    }
    // getline ends the loop at the end of the file and at a read error alike; bad() tells them
    // apart, so a file read in part is not taken for a whole one.
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string CheckConfig(const Config& c) {
    // Tokens in the clear are for this machine's loopback only.
    for (auto& a : c.listen)
        if (!IsLoopback(a) && !UsesTls(c))
            return "listening beyond loopback (" + a +
                   ") needs TLS: tls_certificate and tls_key (PEM files)";
    // UsesTls is true when either file is named, so one without the other gets here and is
    // refused.
    if (UsesTls(c)) {
        if (c.tlsCertificate.empty() || c.tlsKey.empty())
            return "TLS needs both tls_certificate and tls_key";
        // Opened first so that a missing or unreadable file is reported with the system's reason,
        // not as bad PEM.
        for (auto* f : {&c.tlsCertificate, &c.tlsKey})
            if (std::ifstream in(*f); !in)
                return std::string(f == &c.tlsKey ? "tls_key " : "tls_certificate ") + *f + ": " +
                       std::strerror(errno);
        if (auto p = TlsProblem(c); !p.empty()) return p;
    }
    if (auto p = FolderProblem("template", c.templates, R_OK | X_OK); !p.empty()) return p;
    // A state folder not made yet is made at the start.
    if (struct stat st; ::stat(c.state.c_str(), &st) != 0 && errno == ENOENT) return "";
    // Also reached when stat failed for another reason than a missing folder; FolderProblem then
    // reports it.
    if (auto p = FolderProblem("state", c.state, R_OK | W_OK | X_OK); !p.empty()) return p;
    return "";
}

}  // namespace kesta::serve
