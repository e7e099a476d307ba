// SPDX-License-Identifier: Apache-2.0
// Line sinks and printer-code helpers shared by the run and section rendering.
#ifndef KESTA_REPORT_LINE_OUTPUT_H
#define KESTA_REPORT_LINE_OUTPUT_H

#include <memory>

#include "format_file/limits.h"
#include "format_file/printer_offsets.h"
#include "platform/printers.h"

namespace kesta {

class OutputFile;

// The printer's queue with its direct-mode offsets (printers.conf): blanks
// before every line that holds text, line feeds at the top of every page.
class OffsetQueue final : public PrinterQueue {
public:
    OffsetQueue(std::unique_ptr<PrinterQueue> queue, const PrinterOffsets& offsets)
        : queue(std::move(queue)), offsets(offsets) {}
    bool StartDoc(const char* title) override { return queue->StartDoc(title); }
    bool Write(const void* data, int length) override { return queue->Write(data, length); }
    bool EndPage() override { return queue->EndPage(); }
    bool WriteLine(const void* data, int length) override;
    int TopLines() const override { return offsets.lines; }
    bool EndDoc() override { return queue->EndDoc(); }
    bool Cancel() override { return queue->Cancel(); }

private:
    std::unique_ptr<PrinterQueue> queue;
    PrinterOffsets offsets;
};

// The queue opened for printer, wrapped in its offsets when it has any.
std::unique_ptr<PrinterQueue> WithPrinterOffsets(std::unique_ptr<PrinterQueue> queue,
                                                 const char* printer);

// Writes text and, when addNewLine is set, CR LF; 0 unless every byte was written.
int WriteFileLine(const char* text, OutputFile* file, int addNewLine);

// "27,65" into the bytes 27, 65 and a terminating 0 in out (outSize bytes,
// at least kMaxCodes + 2).  Each field's decimal value keeps its low byte; an
// empty field gives 0, which ends the sequence.
void ParseByteCodes(const char* codes, char* out, int outSize);

}  // namespace kesta

#endif
