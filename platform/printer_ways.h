// SPDX-License-Identifier: Apache-2.0
// What the back ends of platform/printers.h share: which way a printer name
// asks for, the HOST[:PORT] of a name, the queue of one job per page, and
// how a timeout reads in a message.  Neither back end includes the other;
// both include this.  Internal to the platform layer.
#ifndef KESTA_PLATFORM_PRINTER_WAYS_H
#define KESTA_PLATFORM_PRINTER_WAYS_H

#include <cstddef>
#include <memory>
#include <string>

#include "platform/printers.h"

namespace kesta {

// Queue: a CUPS destination.  Socket, Lpd, Device: platform/direct.  Ipp:
// platform/cups, which speaks IPP to the printer itself.
enum class PrinterWay { Queue, Socket, Lpd, Ipp, Device };

// The way the name asks for (whether or not it is a good one), and the
// length of its scheme ("socket://", "/dev/") into *prefixLength.
PrinterWay WayOfPrinter(const char* name, std::size_t* prefixLength = nullptr);

// The name asks for a way other than a CUPS destination.
inline bool IsDirectName(const char* name) { return WayOfPrinter(name) != PrinterWay::Queue; }

struct HostPort {
    std::string host;
    int port = 0;
    std::string rest;  // what follows the first '/' after the host, unparsed
};
// "HOST[:PORT][/REST]" after the scheme; an IPv6 host stands in brackets.
bool ParseHostPort(const std::string& text, int defaultPort, HostPort* out, std::string* error);

// A queue of one job per page: each EndPage ends the job, the next write
// starts another with the same title.  For the ways that cannot hand a page
// on in the middle of a job.
std::unique_ptr<PrinterQueue> JobPerPage(std::unique_ptr<PrinterQueue> queue);

// "30 s", "0.5 s".
std::string Seconds(int ms);

}  // namespace kesta

#endif
