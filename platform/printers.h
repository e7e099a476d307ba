// SPDX-License-Identifier: Apache-2.0
// Printer queues: the system default printer and raw jobs on a CUPS
// destination, one operation each for what the engine needs.  A call that
// fails says why in the thread's last error (platform/last_error.h).
#ifndef KESTA_PLATFORM_PRINTERS_H
#define KESTA_PLATFORM_PRINTERS_H

#include <memory>
#include <string>
#include <vector>

namespace kesta {

// The name of the default destination into out (size bytes, cut to fit);
// 0 when there is none.
int ReadDefaultPrinter(char* out, int size);

class PrinterQueue {
public:
    virtual ~PrinterQueue() = default;
    // Creates the job and starts its one raw document; false on failure.
    virtual bool StartDoc(const char* title) = 0;
    // Hands bytes to the document; false unless every byte was taken.
    virtual bool Write(const void* data, int length) = 0;
    virtual bool EndDoc() = 0;
};

// Resolves the destination; null when it does not exist or no server answers.
std::unique_ptr<PrinterQueue> OpenPrinterQueue(const char* name);

// The server's destinations by name; the default one's name into
// *defaultName (empty when there is none) when it is not null.  Empty when
// no server answers.
std::vector<std::string> ListPrinters(std::string* defaultName);

}  // namespace kesta

#endif
