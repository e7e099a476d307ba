// SPDX-License-Identifier: Apache-2.0
#include "serve/probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace kesta::serve {

namespace {

// Tells whether a printer can be reached without sending it anything. ProbePrinter tests a device
// node for write access, or takes a URI apart into host and port, and Connects then tries the
// host's addresses in turn until one accepts. "idle" therefore means no more than reachable, and a
// URI it cannot take apart gives "unknown" without a connection. No state is kept between calls.
bool Connects(const std::string& host, const std::string& port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(found, ::freeaddrinfo);
    // The timeout applies to one address at a time: two silent addresses at 2000 ms take about
    // four seconds.
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        bool ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!ok && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t n = sizeof error;
            // poll also wakes for a refused connection, so SO_ERROR has to tell success from
            // failure.
            ok = ::poll(&p, 1, timeoutMs) == 1 &&
                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) == 0 && error == 0;
        }
        ::close(fd);
        if (ok) return true;
    }
    return false;
}

}  // namespace

std::string ProbePrinter(const std::string& uri, int timeoutMs) {
    if (uri.rfind("/dev/", 0) == 0)
        return ::access(uri.c_str(), W_OK) == 0 ? "idle" : "unreachable";
    size_t sep = uri.find("://");
    if (sep == std::string::npos) return "unknown";
    std::string scheme = uri.substr(0, sep), rest = uri.substr(sep + 3);
    std::string port = scheme == "socket"                    ? "9100"
                       : scheme == "lpd"                     ? "515"
                       : scheme == "ipp" || scheme == "ipps" ? "631"
                                                             : "";
    if (port.empty()) return "unknown";
    rest = rest.substr(0, rest.find_first_of("/?"));
    std::string host = rest;
    // An IPv6 host has colons of its own, so its port is looked for after the bracket:
    // "[fd00::5]:9101" gives fd00::5 and 9101, and "[fd00::5]" keeps the scheme's port.
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return "unknown";
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
    } else if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || port.empty()) return "unknown";
    return Connects(host, port, timeoutMs) ? "idle" : "unreachable";
}

}  // namespace kesta::serve
