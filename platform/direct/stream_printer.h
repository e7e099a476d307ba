// SPDX-License-Identifier: Apache-2.0
// What the socket and the device printers share: a byte stream on a file
// descriptor, written through a buffer, every write bounded by the timeout.
#ifndef KESTA_PLATFORM_DIRECT_STREAM_PRINTER_H
#define KESTA_PLATFORM_DIRECT_STREAM_PRINTER_H

#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/printers.h"

namespace kesta::direct {

class StreamPrinter : public PrinterQueue {
public:
    StreamPrinter(std::string name, int fd, int timeoutMs);
    ~StreamPrinter() override;

    bool StartDoc(const char* title) override;
    // Bytes wait in the buffer until it is full, the page ends or the job.
    bool Write(const void* data, int length) override;
    // Hands the buffer on and waits until the printer took every byte.
    bool EndPage() override;
    bool EndDoc() override;
    // Nothing that reached the printer comes back: what was buffered is
    // dropped, the connection or device closed, and the count told.
    bool Cancel() override;

    // Writes what the buffer holds; false once bytes were lost.
    bool Flush();

protected:
    // The descriptor for a new job when the last one closed it; -1 with
    // *reason set when there is none.
    virtual int Reopen(std::string* reason) = 0;
    // Ends the job after the last byte was handed on: true when the printer
    // has it all.  The descriptor is closed after.
    virtual bool Finish(std::string* reason) = 0;

    static bool Fail(std::string text) {
        return SetPlatformError(PlatformError::System, std::move(text));
    }
    static bool Ok() {
        ClearPlatformError();
        return true;
    }

    std::string name;
    int fd;
    int timeoutMs;

private:
    bool open = false;
    bool lost = false;
    long long sent = 0;  // bytes of the open job handed to the system
    std::vector<char> buffer;
};

}  // namespace kesta::direct

#endif
