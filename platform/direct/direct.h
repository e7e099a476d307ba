// SPDX-License-Identifier: Apache-2.0
// The direct ways to a printer, without a CUPS queue: the name says which.
//   socket://HOST[:PORT]        AppSocket (JetDirect), port 9100 by default
//   lpd://HOST[:PORT]/QUEUE     RFC 1179 job, the data file printed raw
//   ipp://... or ipps://...     one Print-Job, application/octet-stream
//   /dev/NODE[?KEY=VALUE&...]   the device node; serial keys in serial.cpp
// Internal to the platform layer.
#ifndef KESTA_PLATFORM_DIRECT_DIRECT_H
#define KESTA_PLATFORM_DIRECT_DIRECT_H

#include <memory>
#include <string>

#include "platform/printers.h"

namespace kesta::direct {

// The name asks for a direct way (whether or not it is a good one).
bool IsDirectName(const char* name);
// Empty when the name can be opened as written; else why not.
std::string CheckName(const char* name);
// Null with *error set when the printer cannot be opened or reached.
std::unique_ptr<PrinterQueue> Open(const char* name, const PrinterSettings& settings,
                                   std::string* error);

// A queue of one job per page: each EndPage ends the job, the next write
// starts another with the same title.  For the ways that cannot hand a page
// on in the middle of a job.
std::unique_ptr<PrinterQueue> JobPerPage(std::unique_ptr<PrinterQueue> queue);

struct HostPort {
    std::string host;
    int port = 0;
    std::string rest;  // what follows the first '/' after the host, unparsed
};
// "HOST[:PORT][/REST]" after the scheme; an IPv6 host stands in brackets.
bool ParseHostPort(const std::string& text, int defaultPort, HostPort* out, std::string* error);

std::unique_ptr<PrinterQueue> OpenSocketPrinter(const std::string& name, const HostPort& where,
                                                const PrinterSettings& settings,
                                                std::string* error);
std::unique_ptr<PrinterQueue> OpenLpdPrinter(const std::string& name, const HostPort& where,
                                             const PrinterSettings& settings, std::string* error);
std::unique_ptr<PrinterQueue> OpenDevicePrinter(const std::string& name,
                                                const PrinterSettings& settings,
                                                std::string* error);
// Empty when the device name's settings are good.
std::string CheckDeviceName(const std::string& name);
// In platform/cups: the IPP printer or a remote server's queue at the URI.
std::unique_ptr<PrinterQueue> OpenIppPrinter(const std::string& uri,
                                             const PrinterSettings& settings, std::string* error);

}  // namespace kesta::direct

#endif
