// SPDX-License-Identifier: Apache-2.0
// LPD (RFC 1179): a "receive job" with a control file and one data file
// printed as is (the 'l' filter keeps control characters).  The data file's
// length comes first, so the job is held in memory and sent at its end.
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/direct/direct.h"
#include "platform/direct/fd_io.h"
#include "platform/last_error.h"

namespace kesta::direct {
namespace {

std::atomic<unsigned> jobCounter{0};

std::string HostName() {
    char host[256] = "localhost";
    if (::gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "localhost");
    host[31] = 0;  // the control file's H line holds at most 31 bytes
    return host;
}

std::string UserName() {
    passwd* pw = ::getpwuid(::getuid());
    std::string user = pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "kesta";
    return user.substr(0, 31);
}

// A control-file line keeps to one line.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == 0) c = ' ';
    return text.substr(0, 99);
}

class LpdPrinter final : public PrinterQueue {
public:
    LpdPrinter(std::string name, HostPort where, int fd, const PrinterSettings& settings)
        : name(std::move(name)), where(std::move(where)), fd(fd), timeoutMs(settings.timeoutMs) {}
    ~LpdPrinter() override { Close(); }

    // Connects and asks the queue to receive a job; its zero byte says yes.
    static bool Connect(const std::string& name, const HostPort& where, int timeoutMs, int* fd,
                        std::string* error) {
        std::string reason;
        *fd = ConnectTcp(where.host, where.port, timeoutMs, &reason);
        if (*fd < 0) {
            *error = "cannot connect to " + name + ": " + reason;
            return false;
        }
        std::string command = "\x02" + where.rest + "\n";
        char ack = 0;
        if (!WriteAll(*fd, command.data(), command.size(), timeoutMs, &reason) ||
            !ReadByte(*fd, timeoutMs, &ack, &reason) || ack != 0) {
            if (reason.empty())
                reason = "the server refused queue " + where.rest + " (answer " +
                         std::to_string(ack & 0xFF) + ")";
            *error = "cannot start a job on " + name + ": " + reason;
            ::close(*fd);
            *fd = -1;
            return false;
        }
        return Ok();
    }

    bool StartDoc(const char* title) override {
        if (open) return Fail("a document is already open on " + name);
        if (fd < 0) {
            std::string error;
            if (!Connect(name, where, timeoutMs, &fd, &error)) return Fail(error);
        }
        jobTitle = OneLine(title != nullptr ? title : "");
        data.clear();
        open = true;
        return Ok();
    }

    bool Write(const void* bytes, int length) override {
        if (!open) return Fail("no document is open on " + name);
        if (length < 0 || (bytes == nullptr && length > 0)) return Fail("invalid data for " + name);
        data.append(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
        return Ok();
    }

    bool EndDoc() override {
        if (!open) return Fail("no document is open on " + name);
        open = false;
        bool ok = Send();
        Close();
        data.clear();
        return ok;
    }

    // The job is held here until its end: the server has had none of it,
    // and a connection closed in a receive-job leaves it no job.
    bool Cancel() override {
        if (!open) return Fail("no document is open on " + name);
        open = false;
        Close();
        data.clear();
        return Ok();
    }

private:
    // The server's zero byte: it took what came before.
    bool Acked(const std::string& what, std::string* reason) {
        char ack = 0;
        if (!ReadByte(fd, timeoutMs, &ack, reason)) return false;
        if (ack == 0) return Ok();
        *reason = "the server refused " + what + " (answer " + std::to_string(ack & 0xFF) + ")";
        return false;
    }

    // A subcommand line, then its file and a zero byte, each acknowledged.
    bool SendFile(char code, const std::string& fileName, const std::string& content) {
        std::string line =
            std::string(1, code) + std::to_string(content.size()) + " " + fileName + "\n";
        std::string reason;
        if (!WriteAll(fd, line.data(), line.size(), timeoutMs, &reason) ||
            !Acked(fileName, &reason) ||
            !WriteAll(fd, content.data(), content.size(), timeoutMs, &reason) ||
            !WriteAll(fd, "", 1, timeoutMs, &reason) || !Acked(fileName, &reason))
            return Fail("cannot send the job to " + name + ": " + reason);
        return Ok();
    }

    bool Send() {
        char number[8];
        std::snprintf(number, sizeof number, "%03u",
                      (static_cast<unsigned>(::getpid()) + jobCounter++) % 1000);
        std::string host = HostName();
        std::string dataFile = std::string("dfA") + number + host;
        std::string control = "H" + host + "\nP" + UserName() + "\nJ" + jobTitle + "\nl" +
                              dataFile + "\nU" + dataFile + "\nN" + jobTitle + "\n";
        return SendFile('\x02', std::string("cfA") + number + host, control) &&
               SendFile('\x03', dataFile, data);
    }

    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    static bool Fail(std::string text) {
        return SetPlatformError(PlatformError::System, std::move(text));
    }
    static bool Ok() {
        ClearPlatformError();
        return true;
    }

    std::string name;
    HostPort where;
    int fd;
    int timeoutMs;
    bool open = false;
    std::string jobTitle;
    std::string data;
};

}  // namespace

std::unique_ptr<PrinterQueue> OpenLpdPrinter(const std::string& name, const HostPort& where,
                                             const PrinterSettings& settings, std::string* error) {
    int fd = -1;
    if (!LpdPrinter::Connect(name, where, settings.timeoutMs, &fd, error)) return nullptr;
    return std::make_unique<LpdPrinter>(name, where, fd, settings);
}

}  // namespace kesta::direct
