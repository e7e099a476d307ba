// SPDX-License-Identifier: Apache-2.0
// AppSocket (JetDirect): the job is the bytes of one TCP connection.  The
// printer has taken them all when it closes its side after ours.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/direct/direct.h"
#include "platform/direct/fd_io.h"
#include "platform/direct/stream_printer.h"

namespace kesta::direct {
namespace {

class SocketPrinter final : public StreamPrinter {
public:
    SocketPrinter(std::string name, HostPort where, int fd, int timeoutMs)
        : StreamPrinter(std::move(name), fd, timeoutMs), where(std::move(where)) {}

private:
    int Reopen(std::string* reason) override {
        return ConnectTcp(where.host, where.port, timeoutMs, reason);
    }
    bool Finish(std::string* reason) override {
        if (::shutdown(fd, SHUT_WR) != 0) {
            *reason = std::strerror(errno);
            return false;
        }
        return WaitForClose(fd, timeoutMs, reason);
    }

    HostPort where;
};

}  // namespace

std::unique_ptr<PrinterQueue> OpenSocketPrinter(const std::string& name, const HostPort& where,
                                                const PrinterSettings& settings,
                                                std::string* error) {
    std::string reason;
    int fd = ConnectTcp(where.host, where.port, settings.timeoutMs, &reason);
    if (fd < 0) {
        *error = "cannot connect to " + name + ": " + reason;
        return nullptr;
    }
    return std::make_unique<SocketPrinter>(name, where, fd, settings.timeoutMs);
}

}  // namespace kesta::direct
