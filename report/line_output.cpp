// SPDX-License-Identifier: Apache-2.0
// Line output, printer commands and page changes.
#include "report/line_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KESTA.h"
#include "format_file/format_file.h"
#include "platform/encoding.h"
#include "platform/last_error.h"
#include "platform/output_file.h"
#include "platform/printers.h"
#include "platform/prompter.h"
#include "platform/thread_state.h"
#include "report/output_mode.h"
#include "report/section_cache.h"
#include "report/strings.h"

namespace kesta {

int WriteFileLine(const char* text, OutputFile* file, int addNewLine) {
    if (!file) return SetLastError(ErrorCode::Output, "no output file is open");
    if (file->WriteLine(text, static_cast<int>(std::strlen(text)), addNewLine != 0)) return 1;
    return SetLastError(ErrorCode::Output, LastPlatformErrorString());
}

void ParseByteCodes(const char* codes, char* out, int outSize) {
    if (outSize <= 0) return;
    int n = 0;
    const char* field = codes;
    for (;;) {
        const char* end = std::strchr(field, ',');
        size_t length = end ? static_cast<size_t>(end - field) : std::strlen(field);
        char digits[12];
        if (length > 11) length = 11;
        std::memcpy(digits, field, length);
        digits[length] = '\0';
        // strtol, not atoi: eleven digits overflow an int.
        long value = std::strtol(digits, nullptr, 10);
        if (n < outSize - 1) out[n++] = static_cast<char>(static_cast<unsigned long>(value) & 0xFF);
        if (!end) break;
        field = end + 1;
    }
    out[n] = '\0';
}

namespace {

enum class Codes { Ok, Missing };

// Reads a code key.  A value longer than kMaxCodeValue or with more than
// kMaxCodes codes counts as missing: sending part of it would leave the
// printer in an unknown state.
Codes ReadCodes(FormatFile& file, const char* key, char* sequence) {
    char value[kMaxCodeValue + 2];
    if (file.GetValue("PRINTER_COMMANDS", key, value, sizeof value) != 0) return Codes::Missing;
    if (std::strlen(value) > kMaxCodeValue) return Codes::Missing;
    int commas = 0;
    for (const char* p = value; *p; ++p) commas += *p == ',';
    if (commas + 1 > kMaxCodes) return Codes::Missing;
    ParseByteCodes(value, sequence, kMaxCodes + 2);
    return Codes::Ok;
}

// The thread's last error for a code setting the run cannot do without.
void BadCodes(const FormatFile& file, const char* key) {
    SetLastError(ErrorCode::Setting,
                 "the format file " + file.Path() + " has no " + key +
                     " in [PRINTER_COMMANDS], or more than " + std::to_string(kMaxCodes) +
                     " codes or " + std::to_string(kMaxCodeValue) + " characters there",
                 {file.Path().c_str(), 0, "PRINTER_COMMANDS", key});
}

void AppendByte(char* sequence, int value) {
    size_t n = std::strlen(sequence);
    sequence[n] = static_cast<char>(static_cast<unsigned>(value) & 0xFF);
    sequence[n + 1] = '\0';
}

}  // namespace

bool OffsetQueue::WriteLine(const void* data, int length) {
    // An empty line (its CR LF alone) has nothing to place.
    if (offsets.columns > 0 && length > 2) {
        const std::string blanks(static_cast<std::size_t>(offsets.columns), ' ');
        if (!queue->Write(blanks.data(), static_cast<int>(blanks.size()))) return false;
    }
    return queue->Write(data, length);
}

std::unique_ptr<PrinterQueue> WithPrinterOffsets(std::unique_ptr<PrinterQueue> queue,
                                                 const char* printer) {
    if (!queue) return queue;
    const PrinterOffsets o = OffsetsForPrinter(printer != nullptr ? printer : "");
    if (o.columns == 0 && o.lines == 0) return queue;
    return std::make_unique<OffsetQueue>(std::move(queue), o);
}

}  // namespace kesta

using namespace kesta;

// Output that did not reach the file or the printer fails the object: what
// follows it would leave a hole in the report, and a run that went on past
// it would report success for lines that were never written.  Returns 0.
int FormatPrn::OutputLost() {
    failed = 1;
    KeepFailure(sectionCache.get());
    return 0;
}

int FormatPrn::GotoLine(int line) {
    ClearLastError();
    if (failed) return RepeatFailure(sectionCache.get());
    if (line < currentLine) {
        // Meant: no way back up; the caller decides.
        return SetLastError(ErrorCode::Page, "line " + std::to_string(line) +
                                                 " lies above the current line " +
                                                 std::to_string(currentLine) + " of the page");
    }
    while (currentLine < line) {
        const OutputMode mode = ModeOf(directToPrinter, toFile);
        if (WritesBytes(mode)) {
            int ok =
                mode == OutputMode::File ? WriteFileLine("", outFile.get(), 1) : PrintString("", 1);
            if (!ok) return OutputLost();
        }
        ++currentLine;
    }
    return 1;
}

int FormatPrn::PrintString(const char* text, int addNewLine) {
    size_t length = std::strlen(text);
    if (length > kMaxPrinterLine) {
        return SetLastError(ErrorCode::Printer, "a line of " + std::to_string(length) +
                                                    " bytes is longer than the " +
                                                    std::to_string(kMaxPrinterLine) +
                                                    " bytes a printer is sent in one piece");
    }
    char line[kMaxPrinterLine + 3];
    std::memcpy(line, text, length);
    if (addNewLine) {
        line[length++] = '\r';
        line[length++] = '\n';
    }
    if (!printerHandle) {
        SetLastError(ErrorCode::Printer, "no printer queue is open");
        ShowSystemError("WritePrinter", "no printer queue is open");
        return 0;
    }
    const int n = static_cast<int>(length);
    if (!(addNewLine ? printerHandle->WriteLine(line, n) : printerHandle->Write(line, n))) {
        SetLastError(ErrorCode::Printer, std::string("cannot write to the printer ") + printerName +
                                             ": " + LastPlatformErrorString());
        ShowSystemError("WritePrinter", LastPlatformErrorString());
        return OutputLost();
    }
    return 1;
}

int FormatPrn::StartPrinter() {
    if (failed) return 0;
    char codes[kMaxCodes + 2];
    if (ReadCodes(*formatFile, "PRINTER_START", codes) == Codes::Missing) {
        ShowError(msg::kStartCodesWrong);
        return 1;  // meant: the run goes on without them
    }
    if (WritesBytes(ModeOf(directToPrinter, toFile)) && !PrintString(codes, 0)) return 0;
    return 1;
}

int FormatPrn::EndPrinter() {
    if (failed) return 0;
    char codes[kMaxCodes + 2];
    if (ReadCodes(*formatFile, "PRINTER_END", codes) == Codes::Missing) {
        ShowError(msg::kEndCodesWrong);
        return 1;  // meant: the report is out already
    }
    if (WritesBytes(ModeOf(directToPrinter, toFile)) && !PrintString(codes, 0)) return 0;
    return 1;
}

int FormatPrn::SetPageLen() {
    if (failed) return 0;
    char codes[kMaxCodes + 3];
    if (ReadCodes(*formatFile, "SET_PAGE_SIZE", codes) == Codes::Missing) {
        BadCodes(*formatFile, "SET_PAGE_SIZE");
        ShowError(msg::kPageSizeCodesWrong);
        return 0;  // meant, unlike the start codes: the page length is needed
    }
    AppendByte(codes, pageSize);
    return WritesBytes(ModeOf(directToPrinter, toFile)) ? PrintString(codes, 0) : 1;
}

int FormatPrn::SetLineHeight() {
    if (failed) return 0;
    char codes[kMaxCodes + 3];
    if (ReadCodes(*formatFile, "SET_LINE_HEIGHT(DEFAULT/10)", codes) == Codes::Missing)
        ParseByteCodes("27,65", codes, sizeof codes);
    AppendByte(codes, lineHeightTenths);
    return WritesBytes(ModeOf(directToPrinter, toFile)) ? PrintString(codes, 0) : 1;
}

int FormatPrn::ChangePage() {
    if (failed) return 0;
    char codes[kMaxCodes + 2];
    if (ReadCodes(*formatFile, "CHANGE_PAGE", codes) == Codes::Missing) {
        BadCodes(*formatFile, "CHANGE_PAGE");
        ShowError(msg::kChangePageCodesWrong);
        return 0;
    }
    const OutputMode mode = ModeOf(directToPrinter, toFile);
    if (mode == OutputMode::Direct) {
        if (!PrintString(codes, 0)) return 0;
        // The operator loads the next sheet only once this page printed.
        if (pauseBetweenPages && !printerHandle->EndPage()) {
            SetLastError(ErrorCode::Printer, std::string("cannot end the page on the printer ") +
                                                 printerName + ": " + LastPlatformErrorString());
            ShowSystemError("WritePrinter", LastPlatformErrorString());
            return OutputLost();
        }
    } else if (mode == OutputMode::File) {
        // Meant: a file has no page-change codes, so the rest of the page is
        // filled with empty lines (a missing CHANGE_PAGE still fails, above).
        // In 64 bits: the settings may lie anywhere in int.
        for (long long n = 0LL + pageSize + firstLineNumber - currentLine; n > 0; --n)
            if (!WriteFileLine("", outFile.get(), 1)) return OutputLost();
    }
    if (pauseBetweenPages) ShowNotice(msg::kLoadPaper);
    ++pageNumber;
    return 1;
}
