// SPDX-License-Identifier: Apache-2.0
// The direct ways to a printer, without CUPS: the name says which.
//   socket://HOST[:PORT]        AppSocket (JetDirect), port 9100 by default
//   lpd://HOST[:PORT]/QUEUE     RFC 1179 job, the data file printed raw
//   /dev/NODE[?KEY=VALUE&...]   the device node; serial keys in serial.cpp
// (ipp:// and ipps:// are platform/cups's.)  Internal to the platform layer.
#ifndef KESTA_PLATFORM_DIRECT_DIRECT_H
#define KESTA_PLATFORM_DIRECT_DIRECT_H

#include <memory>
#include <string>
#include <vector>

#include "kesta_printers.h"

#include "platform/printer_ways.h"
#include "platform/printers.h"

namespace kesta::direct {

// Empty when the name can be opened as written; else why not.
std::string CheckName(const char* name);
// Null with *error set when the printer cannot be opened or reached.
std::unique_ptr<PrinterQueue> Open(const char* name, const PrinterSettings& settings,
                                   std::string* error);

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
// The printer device nodes by path: USB printer class, parallel ports, USB
// serial adapters.
std::vector<PrinterInfo> ListDevices();

}  // namespace kesta::direct

#endif
