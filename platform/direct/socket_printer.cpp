// AppSocket (JetDirect): the job is the bytes of one TCP connection.  The
// printer has taken them all when it closes its side after ours.
#include <sys/socket.h>
#include <unistd.h>

#include "platform/direct/direct.h"
#include "platform/direct/fd_io.h"

namespace kesta::direct {
namespace {

class SocketPrinter final : public PrinterQueue {
public:
    SocketPrinter(std::string name, HostPort where, int fd, const PrinterSettings& settings)
        : name(std::move(name)), where(std::move(where)), fd(fd), timeoutMs(settings.timeoutMs) {}
    ~SocketPrinter() override {
        if (fd >= 0) ::close(fd);
    }

    bool StartDoc(const char*) override {
        if (open) return Fail("a document is already open on " + name);
        if (fd < 0) {
            std::string reason;
            fd = ConnectTcp(where.host, where.port, timeoutMs, &reason);
            if (fd < 0) return Fail("cannot connect to " + name + ": " + reason);
        }
        open = true;
        return true;
    }

    bool Write(const void* data, int length) override {
        if (!open) return Fail("no document is open on " + name);
        if (length < 0 || (data == nullptr && length > 0)) return Fail("invalid data for " + name);
        if (lost) return false;  // none lands behind a gap
        std::string reason;
        if (!WriteAll(fd, data, static_cast<std::size_t>(length), timeoutMs, &reason)) {
            lost = true;
            return Fail("cannot send data to " + name + ": " + reason);
        }
        return true;
    }

    bool EndPage() override {
        if (!open || lost) return Write(nullptr, 0);
        std::string reason;
        if (WaitDrained(fd, timeoutMs, &reason)) return true;
        lost = true;
        return Fail("the page did not reach " + name + ": " + reason);
    }

    bool EndDoc() override {
        if (!open) return Fail("no document is open on " + name);
        open = false;
        bool wasLost = lost;
        lost = false;
        std::string reason;
        bool ok = !wasLost && ::shutdown(fd, SHUT_WR) == 0 && WaitForClose(fd, timeoutMs, &reason);
        ::close(fd);
        fd = -1;
        if (wasLost) return false;
        if (!ok) return Fail("cannot finish the job on " + name + ": " + reason);
        return true;
    }

    const char* LastError() const override { return lastError.c_str(); }

private:
    bool Fail(std::string text) {
        lastError = std::move(text);
        return false;
    }

    std::string name;
    HostPort where;
    int fd;
    int timeoutMs;
    bool open = false;
    bool lost = false;
    std::string lastError;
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
    return std::make_unique<SocketPrinter>(name, where, fd, settings);
}

}  // namespace kesta::direct
