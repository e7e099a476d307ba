// Printer queues: the system default printer and raw jobs on a CUPS
// destination, one operation each for what the engine needs.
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
    // Text of the last failure (CUPS or system), GBK-safe ASCII/UTF-8.
    virtual const char* LastError() const = 0;
};

// Resolves the destination; null when it does not exist or no server answers.
std::unique_ptr<PrinterQueue> OpenPrinterQueue(const char* name);
// Text of the last failure of OpenPrinterQueue or ListPrinters on this thread.
const char* LastPrinterError();

// The server's destinations by name; the default one's name into
// *defaultName (empty when there is none) when it is not null.  Empty when
// no server answers (see LastPrinterError).
std::vector<std::string> ListPrinters(std::string* defaultName);

}  // namespace kesta

#endif
