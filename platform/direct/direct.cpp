// SPDX-License-Identifier: Apache-2.0
// Which direct way a printer name asks for, and the pieces the ways share.
#include "platform/direct/direct.h"

#include "platform/last_error.h"

#include <cstring>
#include <strings.h>

namespace kesta::direct {
namespace {

enum class Way { None, Socket, Lpd, Ipp, Device };

struct Scheme {
    const char* prefix;
    Way way;
};
constexpr Scheme kSchemes[] = {{"socket://", Way::Socket},
                               {"lpd://", Way::Lpd},
                               {"ipp://", Way::Ipp},
                               {"ipps://", Way::Ipp},
                               {"/dev/", Way::Device}};

Way WayOf(const char* name, std::size_t* prefixLength = nullptr) {
    if (name == nullptr) return Way::None;
    for (const Scheme& s : kSchemes) {
        std::size_t n = std::strlen(s.prefix);
        if (strncasecmp(name, s.prefix, n) == 0) {
            if (prefixLength != nullptr) *prefixLength = n;
            return s.way;
        }
    }
    return Way::None;
}

// Where a socket or LPD name points; empty text when it is good.
std::string Where(const char* name, Way way, HostPort* where) {
    std::size_t prefix = 0;
    WayOf(name, &prefix);
    std::string error;
    int port = way == Way::Socket ? 9100 : 515;
    if (!ParseHostPort(name + prefix, port, where, &error)) return error + " in " + name;
    if (way == Way::Socket && !where->rest.empty())
        return std::string("nothing may follow the port in ") + name;
    if (way == Way::Lpd && where->rest.empty()) return std::string("no LPD queue in ") + name;
    if (way == Way::Lpd && where->rest.find_first_of(" \t\n/") != std::string::npos)
        return std::string("bad LPD queue name in ") + name;
    return "";
}

class JobPerPageQueue final : public PrinterQueue {
public:
    explicit JobPerPageQueue(std::unique_ptr<PrinterQueue> inner) : inner(std::move(inner)) {}

    bool StartDoc(const char* title) override {
        jobTitle = title != nullptr ? title : "";
        if (!inner->StartDoc(title)) return false;
        open = started = true;
        return true;
    }
    bool Write(const void* data, int length) override {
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

}  // namespace

bool ParseHostPort(const std::string& text, int defaultPort, HostPort* out, std::string* error) {
    std::size_t hostEnd;
    std::size_t after;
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

bool IsDirectName(const char* name) { return WayOf(name) != Way::None; }

std::string CheckName(const char* name) {
    HostPort where;
    switch (WayOf(name)) {
    case Way::Socket: return Where(name, Way::Socket, &where);
    case Way::Lpd: return Where(name, Way::Lpd, &where);
    case Way::Ipp: {
        std::size_t prefix = 0;
        WayOf(name, &prefix);
        std::string error;
        if (!ParseHostPort(name + prefix, 631, &where, &error)) return error + " in " + name;
        return "";
    }
    case Way::Device: return CheckDeviceName(name);
    case Way::None: return "";
    }
    return "";
}

std::unique_ptr<PrinterQueue> Open(const char* name, const PrinterSettings& settings,
                                   std::string* error) {
    std::string wrong = CheckName(name);
    if (!wrong.empty()) {
        *error = wrong;
        return nullptr;
    }
    HostPort where;
    std::unique_ptr<PrinterQueue> queue;
    switch (WayOf(name)) {
    case Way::Socket:
        Where(name, Way::Socket, &where);
        return OpenSocketPrinter(name, where, settings, error);
    case Way::Device: return OpenDevicePrinter(name, settings, error);
    case Way::Lpd:
        Where(name, Way::Lpd, &where);
        queue = OpenLpdPrinter(name, where, settings, error);
        break;
    case Way::Ipp: queue = OpenIppPrinter(name, settings, error); break;
    case Way::None: *error = std::string("no direct way to ") + name; return nullptr;
    }
    if (queue && settings.pageByPage) queue = JobPerPage(std::move(queue));
    return queue;
}

std::unique_ptr<PrinterQueue> JobPerPage(std::unique_ptr<PrinterQueue> queue) {
    return std::make_unique<JobPerPageQueue>(std::move(queue));
}

}  // namespace kesta::direct
