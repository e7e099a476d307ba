// SPDX-License-Identifier: Apache-2.0
// The printer-name rules and the choice of a back end: a CUPS destination
// or an IPP printer (platform/cups), or a direct way (platform/direct).
#include "platform/printers.h"

#include "kesta_printers.h"
#include "platform/cups/cups_printers.h"
#include "platform/direct/direct.h"
#include "platform/last_error.h"
#include "platform/printer_ways.h"
#include "platform/thread_state.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace kesta {
namespace {

// Turns a printer name into an open queue, and answers which printers exist and which one is the
// default. The name's prefix picks the way; a name with no known prefix is taken as a CUPS
// destination. Names with a prefix are checked for form before a back end opens them, and the
// opened queue may then be wrapped so that each page becomes a job of its own. Failures to find or
// open a printer are reported through the platform's last error, while the parsing helpers hand
// their reason back as text.
struct Scheme {
    const char* prefix;
    PrinterWay way;
};
constexpr Scheme kSchemes[] = {{"socket://", PrinterWay::Socket},
                               {"lpd://", PrinterWay::Lpd},
                               {"ipp://", PrinterWay::Ipp},
                               {"ipps://", PrinterWay::Ipp},
                               {"/dev/", PrinterWay::Device}};

// Two flags carry the state: started means the caller's document is running, open means the inner
// queue has a job running, and open implies started. StartDoc, Write, EndPage, Write, EndPage,
// EndDoc makes two inner jobs: the second Write starts the second one, and EndDoc finds nothing
// left to end.
class JobPerPageQueue final : public PrinterQueue {
public:
    explicit JobPerPageQueue(std::unique_ptr<PrinterQueue> inner) : inner(std::move(inner)) {}

    bool StartDoc(const char* title) override {
        // Kept as a copy because later jobs are started from Write, when the caller's pointer may
        // be gone.
        jobTitle = title != nullptr ? title : "";
        if (!inner->StartDoc(title)) return false;
        open = started = true;
        return true;
    }
    bool Write(const void* data, int length) override {
        // The next job starts only once there is data for it, so the EndPage after the last page
        // leaves no empty job behind.
        if (!open && started) {
            if (!inner->StartDoc(jobTitle.c_str())) return false;
            open = true;
        }
        return inner->Write(data, length);
    }
    bool EndPage() override {
        if (!open) {
            ClearPlatformError();
            return true;
        }
        // Cleared before the inner call, so even when EndDoc fails the next Write starts a new job
        // instead of adding to the failed one.
        open = false;
        return inner->EndDoc();
    }
    bool EndDoc() override {
        if (open) {
            open = started = false;
            return inner->EndDoc();
        }
        if (started) {
            started = false;  // the last page ended the last job
            ClearPlatformError();
            return true;
        }
        return SetPlatformError(PlatformError::InvalidArgument, "no document is open");
    }
    // Reaches only the job of the current page. Pages already ended were handed over as finished
    // jobs and are not taken back.
    bool Cancel() override {
        started = false;
        if (!open) {
            ClearPlatformError();
            return true;
        }
        open = false;
        return inner->Cancel();
    }

private:
    std::unique_ptr<PrinterQueue> inner;
    std::string jobTitle;
    bool open = false;
    bool started = false;
};

// Empty when the name can be opened as written; else why not.
std::string CheckName(const char* name) {
    switch (WayOfPrinter(name)) {
    case PrinterWay::Queue: return "";
    case PrinterWay::Ipp: {
        std::size_t prefix = 0;
        WayOfPrinter(name, &prefix);
        HostPort where;
        std::string error;
        if (!ParseHostPort(name + prefix, 631, &where, &error)) return error + " in " + name;
        return "";
    }
    case PrinterWay::Socket:
    case PrinterWay::Lpd:
    case PrinterWay::Device: return direct::CheckName(name);
    }
    return "";
}

// The printer LPDEST, else PRINTER, names, as libcups reads them (PRINTER
// "lp" is the historical placeholder, no choice); empty when neither does.
std::string PrinterFromEnvironment() {
    const char* name = std::getenv("LPDEST");
    if (name == nullptr || *name == 0) {
        name = std::getenv("PRINTER");
        if (name != nullptr && std::strcmp(name, "lp") == 0) name = nullptr;
    }
    std::string text = name != nullptr ? name : "";
    // "queue/instance" is an option set on the queue; a direct name keeps
    // its slashes.
    if (!IsDirectName(text.c_str())) text = text.substr(0, text.find('/'));
    return text;
}

// The one rule for the default printer; empty when there is none.  The
// server is asked only when askServer.
std::string ResolveDefault(bool askServer = true) {
    // The environment wins over the server, which is not asked at all when a variable names a
    // printer.
    std::string name = PrinterFromEnvironment();
    if (name.empty() && askServer) name = cups::DefaultDestination();
    return name;
}

}  // namespace

PrinterWay WayOfPrinter(const char* name, std::size_t* prefixLength) {
    if (name == nullptr) return PrinterWay::Queue;
    for (const Scheme& s : kSchemes) {
        std::size_t n = std::strlen(s.prefix);
        if (strncasecmp(name, s.prefix, n) == 0) {
            if (prefixLength != nullptr) *prefixLength = n;
            return s.way;
        }
    }
    return PrinterWay::Queue;
}

// "[::1]:631/ipp/print" gives host "::1", port 631 and rest "ipp/print"; "host" alone gives the
// default port and an empty rest. The host is stored before the port is checked, so *out counts
// only when the result is true.
bool ParseHostPort(const std::string& text, int defaultPort, HostPort* out, std::string* error) {
    std::size_t hostEnd;
    std::size_t after;
    // An IPv6 address holds colons itself; the brackets keep them from being read as the start of
    // the port.
    if (!text.empty() && text[0] == '[') {
        hostEnd = text.find(']');
        if (hostEnd == std::string::npos) {
            *error = "no ']' after the IPv6 address";
            return false;
        }
        out->host = text.substr(1, hostEnd - 1);
        after = hostEnd + 1;
    } else {
        hostEnd = text.find_first_of(":/");
        if (hostEnd == std::string::npos) hostEnd = text.size();
        out->host = text.substr(0, hostEnd);
        after = hostEnd;
    }
    if (out->host.empty()) {
        *error = "no host";
        return false;
    }
    out->port = defaultPort;
    if (after < text.size() && text[after] == ':') {
        std::size_t end = text.find('/', after);
        if (end == std::string::npos) end = text.size();
        std::string digits = text.substr(after + 1, end - after - 1);
        long port = 0;
        // At most five digits and nothing else, so std::stol can neither throw nor overflow; the
        // range check then refuses 0 and values such as 70000.
        bool good = !digits.empty() && digits.size() <= 5 &&
                    digits.find_first_not_of("0123456789") == std::string::npos;
        if (good) port = std::stol(digits);
        if (!good || port < 1 || port > 65535) {
            *error = "bad port \"" + digits + "\"";
            return false;
        }
        out->port = static_cast<int>(port);
        after = end;
    }
    out->rest = after < text.size() ? text.substr(after + 1) : "";
    return true;
}

std::unique_ptr<PrinterQueue> JobPerPage(std::unique_ptr<PrinterQueue> queue) {
    return std::make_unique<JobPerPageQueue>(std::move(queue));
}

std::string Seconds(int ms) {
    // to_chars, not printf: a client's LC_NUMERIC must not turn "1.5 s" into "1,5 s".
    char text[32];
    // Whole seconds print as an integer, others with three significant digits: 30000 gives "30 s",
    // 1500 gives "1.5 s", 12345 gives "12.3 s".
    auto end = ms % 1000 == 0 ? std::to_chars(text, text + sizeof text - 2, ms / 1000).ptr
                              : std::to_chars(text, text + sizeof text - 2, ms / 1000.0,
                                              std::chars_format::general, 3)
                                    .ptr;
    return std::string(text, end) + " s";
}

std::string PrintServerName() { return cups::ServerName(); }

std::string DefaultPrinter() { return ResolveDefault(); }

PrinterList ListPrinters() {
    PrinterList list = cups::ListQueues();
    // Without a server its default cannot be asked for (nor printed to).
    std::string defaultName = ResolveDefault(list.serverReached);
    std::vector<PrinterInfo> devices = direct::ListDevices();
    list.printers.insert(list.printers.end(), std::make_move_iterator(devices.begin()),
                         std::make_move_iterator(devices.end()));
    // Set anew on every entry, direct devices included, since the environment may name one of
    // them. A default that is not in the list marks nothing.
    for (PrinterInfo& printer : list.printers)
        printer.isDefault = !defaultName.empty() && printer.name == defaultName;
    return list;
}

// Returns the length without the closing zero, or 0 when there is no name to give.
int ReadDefaultPrinter(char* out, int size) {
    if (out == nullptr || size <= 0) {
        return 0;
    }
    // Failures from here on leave the caller an empty string.
    out[0] = 0;
    std::string name = ResolveDefault();
    if (name.empty()) {
        SetPlatformError(PlatformError::NotFound, "no default printer");
        return 0;
    }
    // A name that does not fit is refused, not cut, as a shortened name could mean another
    // printer. "Office" needs a size of at least 7.
    if (name.size() > static_cast<size_t>(size - 1)) {
        SetPlatformError(
            PlatformError::InvalidArgument,
            "the default printer's name is longer than " + std::to_string(size - 1) + " bytes");
        return 0;
    }
    ClearPlatformError();
    std::memcpy(out, name.c_str(), name.size() + 1);
    return static_cast<int>(name.size());
}

const char* CheckPrinterName(const char* name) {
    if (name == nullptr || *name == 0) return nullptr;
    ThreadState* t = ThisThread();
    if (t == nullptr) return nullptr;
    // The text lives in the thread's state, so the returned pointer holds only until the next
    // check on the same thread.
    t->printerNameReason = CheckName(name);
    return t->printerNameReason.empty() ? nullptr : t->printerNameReason.c_str();
}

std::unique_ptr<PrinterQueue> OpenPrinterQueue(const char* name, const PrinterSettings& settings) {
    if (name == nullptr || *name == 0) {
        SetPlatformError(PlatformError::InvalidArgument, "no printer name given");
        return nullptr;
    }
    PrinterWay way = WayOfPrinter(name);
    std::unique_ptr<PrinterQueue> queue;
    if (way == PrinterWay::Queue) {
        queue = cups::OpenQueue(name, settings);  // says why itself
        if (!queue) return nullptr;
    } else {
        // A malformed name is refused here, before a back end tries to open anything.
        std::string error = CheckName(name);
        if (error.empty()) {
            queue = way == PrinterWay::Ipp ? cups::OpenIppPrinter(name, settings, &error)
                                           : direct::Open(name, settings, &error);
        }
        if (!queue) {
            SetPlatformError(PlatformError::Unreachable, std::move(error));
            return nullptr;
        }
        ClearPlatformError();
    }
    // A queue, an LPD or an IPP printer hands a page on only as a job of
    // its own.
    bool jobBased = way == PrinterWay::Queue || way == PrinterWay::Lpd || way == PrinterWay::Ipp;
    // Socket and Device queues are returned unwrapped even when pageByPage is set.
    if (settings.pageByPage && jobBased) queue = JobPerPage(std::move(queue));
    return queue;
}

}  // namespace kesta
