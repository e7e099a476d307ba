// SPDX-License-Identifier: Apache-2.0
// The checks of a direct name and the choice of its way.
#include "platform/direct/direct.h"

#include "platform/last_error.h"

#include <cstring>

namespace kesta::direct {
namespace {

// Where a socket or LPD name points; empty text when it is good.
std::string Where(const char* name, PrinterWay way, HostPort* where) {
    std::size_t prefix = 0;
    // Called for the prefix length alone; the way it returns is dropped because the caller passes
    // in the one it has already found.
    WayOfPrinter(name, &prefix);
    std::string error;
    // The port handed to the parser as the default: 9100 for a socket name, 515 for an LPD one.
    int port = way == PrinterWay::Socket ? 9100 : 515;
    if (!ParseHostPort(name + prefix, port, where, &error)) return error + " in " + name;
    if (way == PrinterWay::Socket && !where->rest.empty())
        return std::string("nothing may follow the port in ") + name;
    if (way == PrinterWay::Lpd && where->rest.empty())
        return std::string("no LPD queue in ") + name;
    // RFC 1179 commands separate their operands with white space and end in a line feed, so a
    // queue name holding either would split the command.
    if (way == PrinterWay::Lpd && where->rest.find_first_of(" \t\n/") != std::string::npos)
        return std::string("bad LPD queue name in ") + name;
    return "";
}

}  // namespace

std::string CheckName(const char* name) {
    // Filled by the parse and then thrown away; only the error text matters here, and Open parses
    // again for the values.
    HostPort where;
    switch (WayOfPrinter(name)) {
    case PrinterWay::Socket: return Where(name, PrinterWay::Socket, &where);
    case PrinterWay::Lpd: return Where(name, PrinterWay::Lpd, &where);
    case PrinterWay::Device: return CheckDeviceName(name);
    case PrinterWay::Queue:
    case PrinterWay::Ipp: return std::string("no direct way to ") + name;
    }
    return "";
}

std::unique_ptr<PrinterQueue> Open(const char* name, const PrinterSettings& settings,
                                   std::string* error) {
    // This check runs first, so the calls to Where below repeat a parse that has already passed.
    // They are made only to fill where, and their result is ignored.
    std::string wrong = CheckName(name);
    if (!wrong.empty()) {
        *error = wrong;
        return nullptr;
    }
    HostPort where;
    switch (WayOfPrinter(name)) {
    case PrinterWay::Socket:
        Where(name, PrinterWay::Socket, &where);
        return OpenSocketPrinter(name, where, settings, error);
    case PrinterWay::Device: return OpenDevicePrinter(name, settings, error);
    case PrinterWay::Lpd:
        Where(name, PrinterWay::Lpd, &where);
        return OpenLpdPrinter(name, where, settings, error);
    // CheckName has already refused both of these, so the cases serve to keep the switch complete.
    case PrinterWay::Queue:
    case PrinterWay::Ipp: break;
    }
    *error = std::string("no direct way to ") + name;
    return nullptr;
}

}  // namespace kesta::direct
