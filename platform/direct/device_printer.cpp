// SPDX-License-Identifier: Apache-2.0
// A device node: USB printer class (/dev/usb/lp0), parallel port (/dev/lp0),
// or a serial line, whose settings follow a '?':
//   baud=N          50 ... 4000000 (a speed termios knows)
//   bits=5|6|7|8    data bits
//   parity=none|even|odd
//   stop=1|2        stop bits
//   flow=none|xonxoff|rtscts
// joined by '&', e.g. /dev/ttyUSB0?baud=9600&parity=none&flow=xonxoff.  A
// setting not given keeps the line's own.  A tty's output is always raw: no
// byte of the job is translated on its way.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/direct/direct.h"
#include "platform/direct/fd_io.h"
#include "platform/direct/stream_printer.h"

namespace kesta::direct {
namespace {

struct Speed {
    int baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

struct SerialSettings {
    std::optional<speed_t> speed;
    std::optional<tcflag_t> bits;
    std::optional<char> parity;  // 'n', 'e', 'o'
    std::optional<int> stop;
    std::optional<char> flow;  // 'n', 'x', 'r'
};

// The settings after '?'; empty text when they are good, else what is wrong.
std::string ParseSettings(const std::string& query, SerialSettings* out) {
    std::vector<std::string> seen;
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        std::string item = query.substr(at, end - at);
        at = end + 1;
        std::size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        auto bad = [&] { return "bad serial setting \"" + item + "\""; };
        // Two values of one key leave no way to know which was meant.
        for (const std::string& earlier : seen)
            if (earlier == key) return bad() + ": " + key + " is given twice";
        seen.push_back(key);
        if (key == "baud") {
            bool found = false;
            for (const Speed& s : kSpeeds)
                if (value == std::to_string(s.baud)) {
                    out->speed = s.code;
                    found = true;
                }
            if (!found) return bad() + ": no such speed";
        } else if (key == "bits") {
            if (value == "5")
                out->bits = CS5;
            else if (value == "6")
                out->bits = CS6;
            else if (value == "7")
                out->bits = CS7;
            else if (value == "8")
                out->bits = CS8;
            else
                return bad() + ": bits are 5, 6, 7 or 8";
        } else if (key == "parity") {
            if (value != "none" && value != "even" && value != "odd")
                return bad() + ": parity is none, even or odd";
            out->parity = value[0];
        } else if (key == "stop") {
            if (value != "1" && value != "2") return bad() + ": stop is 1 or 2";
            out->stop = value[0] - '0';
        } else if (key == "flow") {
            if (value == "none")
                out->flow = 'n';
            else if (value == "xonxoff")
                out->flow = 'x';
            else if (value == "rtscts")
                out->flow = 'r';
            else
                return bad() + ": flow is none, xonxoff or rtscts";
        } else {
            return bad() + ": the keys are baud, bits, parity, stop and flow";
        }
    }
    return "";
}

void Apply(const SerialSettings& s, termios* t) {
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_cflag |= CLOCAL | CREAD;  // no modem lines to wait for
    if (s.speed) {
        cfsetospeed(t, *s.speed);
        cfsetispeed(t, *s.speed);
    }
    if (s.bits) t->c_cflag = (t->c_cflag & ~static_cast<tcflag_t>(CSIZE)) | *s.bits;
    if (s.parity) {
        t->c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
        if (*s.parity != 'n') t->c_cflag |= PARENB;
        if (*s.parity == 'o') t->c_cflag |= PARODD;
    }
    if (s.stop) {
        if (*s.stop == 2)
            t->c_cflag |= CSTOPB;
        else
            t->c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    }
    if (s.flow) {
        t->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        t->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        // The printer's XOFF holds our output; we never send XOFF ourselves.
        if (*s.flow == 'x') t->c_iflag |= IXON;
        if (*s.flow == 'r') t->c_cflag |= CRTSCTS;
    }
}

class DevicePrinter final : public StreamPrinter {
public:
    using StreamPrinter::StreamPrinter;

private:
    // A device stays open for the run: a second job has none to reopen.
    int Reopen(std::string* reason) override {
        *reason = "the device was closed";
        return -1;
    }
    // A line's queue empties into the printer (a USB or parallel port has
    // none to ask: its writes return when the printer took the bytes).
    bool Finish(std::string* reason) override { return WaitDrained(fd, timeoutMs, reason); }
};

// Only a node a printer sits behind takes a raw job: a regular file (through
// a link, say), a directory or a disk would be overwritten instead.
std::string WrongKind(const std::string& path, mode_t mode) {
    if (S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) return "";
    const char* kind = S_ISREG(mode)   ? "a regular file"
                       : S_ISDIR(mode) ? "a folder"
                       : S_ISBLK(mode) ? "a block device (a disk)"
                                       : "no device";
    return path + " is " + kind + ", not a printer's device node";
}

// The node's path: under /dev/ and never out of it.  No ".." whatever
// stands around it, since a link before it may lead anywhere.
std::string CheckPath(const std::string& path) {
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (path.compare(at, end - at, "..") == 0) return "\"..\" in the device name " + path;
        at = end + 1;
    }
    return "";
}

}  // namespace

std::string CheckDeviceName(const std::string& name) {
    std::size_t q = name.find('?');
    std::string path = name.substr(0, q);
    std::string wrong = CheckPath(path);
    if (!wrong.empty()) return wrong;
    // What the name already shows to be no printer is refused here; a node
    // missing now is "not ready" (it may be plugged in), and the open checks
    // again what it really opened.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        wrong = WrongKind(path, st.st_mode);
        if (!wrong.empty()) return wrong;
    }
    if (q == std::string::npos) return "";
    SerialSettings settings;
    wrong = ParseSettings(name.substr(q + 1), &settings);
    return wrong.empty() ? "" : wrong + " in " + name;
}

std::unique_ptr<PrinterQueue> OpenDevicePrinter(const std::string& name,
                                                const PrinterSettings& settings,
                                                std::string* error) {
    std::size_t q = name.find('?');
    std::string path = name.substr(0, q);
    if (std::string wrong = CheckPath(path); !wrong.empty()) {
        *error = wrong;
        return nullptr;
    }
    SerialSettings serial;
    if (q != std::string::npos) {
        std::string wrong = ParseSettings(name.substr(q + 1), &serial);
        if (!wrong.empty()) {
            *error = wrong + " in " + name;
            return nullptr;
        }
    }
    // Non-blocking: neither the open nor a write waits without a deadline.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Links are followed (/dev/serial/by-id/... are links), so what was
    // opened is checked, not the name: it may have changed since.
    struct stat st {};
    std::string wrong = ::fstat(fd, &st) != 0
                            ? "cannot look at " + path + ": " + std::strerror(errno)
                            : WrongKind(path, st.st_mode);
    if (!wrong.empty()) {
        *error = wrong;
        ::close(fd);
        return nullptr;
    }
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        Apply(serial, &t);
        if (::tcsetattr(fd, TCSANOW, &t) != 0) {
            *error = "cannot set the serial line " + name + ": " + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
    } else if (q != std::string::npos) {
        *error = "serial settings for " + path + ", which is no serial line";
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<DevicePrinter>(name, fd, settings.timeoutMs);
}

}  // namespace kesta::direct
