// SPDX-License-Identifier: Apache-2.0
// The CUPS back end of platform/printers.h: the server's queues, its default
// destination and name, and IPP printers by their URI.  Internal to the
// platform layer.
#ifndef KESTA_PLATFORM_CUPS_CUPS_PRINTERS_H
#define KESTA_PLATFORM_CUPS_CUPS_PRINTERS_H

#include <memory>
#include <string>
#include <vector>

#include "kesta_printers.h"
#include "platform/printers.h"

namespace kesta::cups {

// The server's queue (printer or class) of that name; null when it does not
// exist or no server answers, the reason in the thread's last error.
std::unique_ptr<PrinterQueue> OpenQueue(const char* name, const PrinterSettings& settings);

// The IPP printer or a remote server's queue at the URI; null with *error
// set when it cannot be reached.
std::unique_ptr<PrinterQueue> OpenIppPrinter(const std::string& uri,
                                             const PrinterSettings& settings, std::string* error);

// The destination libcups takes for the default (lpoptions, then the
// server's); empty when there is none or no server answers.
std::string DefaultDestination();

// The server's queues with their states (no default marked), as
// ListPrinters has them.
PrinterList ListQueues();

// As PrintServerName.
std::string ServerName();

}  // namespace kesta::cups

#endif
