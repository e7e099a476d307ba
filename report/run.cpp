// SPDX-License-Identifier: Apache-2.0
// The report run: header, body and footer hooks, the last page filled, the
// job ended, and a spool-mode job handed to the preview or the print job.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "KESTA.h"
#include "format_file/format_file.h"
#include "platform/last_error.h"
#include "platform/cursor.h"
#include "platform/encoding.h"
#include "platform/gui.h"
#include "platform/int_clamp.h"
#include "platform/output_file.h"
#include "platform/printers.h"
#include "platform/prompter.h"
#include "platform/thread_state.h"
#include "spool/spool_pages.h"
#include "report/line_output.h"
#include "report/output_mode.h"
#include "report/section_cache.h"
#include "report/strings.h"
#include "spool/page_spool.h"
#include "spool/print_job.h"

namespace {

// The printer queue of one run: the document is ended and the queue closed
// once they were started and opened; a run that stops on any other way out
// cancels its job instead.
class RunQueue {
public:
    explicit RunQueue(std::shared_ptr<kesta::PrinterQueue>& handle) : handle(handle) {}
    // A stopped run has shown its message already, or stopped on the
    // client's word: no part of its report is to print.  Where the way
    // cannot take back what it sent, the message says what went.
    ~RunQueue() {
        if (started && handle && !handle->Cancel())
            kesta::ShowSystemError("SetJob", kesta::LastPlatformErrorString());
        started = false;
        handle.reset();
    }
    RunQueue(const RunQueue&) = delete;
    RunQueue& operator=(const RunQueue&) = delete;

    // False when the document could not be ended: its bytes may never print.
    bool Close() {
        bool ended = !started || !handle || handle->EndDoc();
        if (!ended) {
            kesta::SetLastError(
                kesta::ErrorCode::Printer,
                std::string("cannot end the document: ") + kesta::LastPlatformErrorString());
            kesta::ShowSystemError("EndDocPrinter", kesta::LastPlatformErrorString());
        }
        started = false;
        handle.reset();
        return ended;
    }
    bool started = false;

private:
    std::shared_ptr<kesta::PrinterQueue>& handle;
};

// The direct printer's timeout: PRINTER_TIMEOUT in OPTION, else the
// environment's KESTA_PRINTER_TIMEOUT, in seconds (fractions allowed), else
// the platform's default.  False with a message for a value that is no
// number of seconds above 0.
bool ReadPrinterTimeout(kesta::FormatFile& file, int* timeoutMs) {
    char value[64];
    const char* text = nullptr;
    const char* from = "PRINTER_TIMEOUT in the format file";
    if (file.GetValue("OPTION", "PRINTER_TIMEOUT", value, sizeof value) == 0) {
        text = value;
    } else if (const char* env = std::getenv("KESTA_PRINTER_TIMEOUT"); env && *env) {
        text = env;
        from = "KESTA_PRINTER_TIMEOUT";
    }
    *timeoutMs = kesta::kDefaultPrinterTimeoutMs;
    if (text == nullptr) return true;
    // Decimal digits with a fraction at most, read without the locale:
    // strtod would take "0x2", "inf" and "1e3", and a comma in some locales.
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    long long whole = 0;
    long long thousandths = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits)
        if (whole <= 86400) whole = whole * 10 + (*p - '0');
    int fractionDigits = 0;
    if (*p == '.') {
        for (++p; *p >= '0' && *p <= '9'; ++p, ++fractionDigits) {
            if (fractionDigits < 3) thousandths = thousandths * 10 + (*p - '0');
            if (fractionDigits == 3 && *p >= '5') ++thousandths;  // rounded, as before
        }
        for (int n = fractionDigits; n < 3; ++n) thousandths *= 10;
    }
    while (*p == ' ' || *p == '\t') ++p;
    long long ms = whole * 1000 + thousandths;
    const char* wrong = nullptr;
    if (digits + fractionDigits == 0 || *p != 0 || ms < 1)
        wrong = "not a number of seconds above 0";
    else if (ms > 86400000LL)
        // At most a day: beyond that it is no deadline, and milliseconds fit an int.
        wrong = "more than a day (86400 seconds)";
    if (wrong != nullptr) {
        char message[160];
        std::snprintf(message, sizeof message, "%s is \"%.40s\", %s", from, text, wrong);
        if (text == value)
            kesta::SetLastError(kesta::ErrorCode::Setting, message,
                                {file.Path().c_str(), 0, "OPTION", "PRINTER_TIMEOUT"});
        else
            kesta::SetLastError(kesta::ErrorCode::Argument, message);
        kesta::ShowError(message);
        return false;
    }
    *timeoutMs = static_cast<int>(ms);
    return true;
}

}  // namespace

using namespace kesta;

int FormatPrn::Run() {
    // A run that stops leaves a file it makes anew as it was, and what it
    // wrote in a file it writes in place, as unbuffered output would.
    struct SettleOnReturn {
        std::shared_ptr<OutputFile>& file;
        bool done = false;
        ~SettleOnReturn() {
            if (file && !done) file->Discard();
        }
    } settle{outFile};
    ClearLastError();
    if (failed) return RepeatFailure(sectionCache.get());
    // A hook that returns 0 stops the run; unless a call it made failed
    // and said why, the stop is the reason.
    auto stopped = [](const char* hook) {
        if (LastError() == ErrorCode::None)
            SetLastError(ErrorCode::Stopped,
                         std::string("the report's ") + hook + " returned 0: the run stopped");
        return 0;
    };
    const OutputMode mode = ModeOf(directToPrinter, toFile);
    if (mode == OutputMode::File && outFile && !outFile->Resume()) {
        SetLastError(ErrorCode::Output, LastPlatformErrorString());
        ShowError(msg::kCannotCreateOutput);
        return 0;
    }
    std::optional<WaitCursor> cursor(std::in_place);
    RunQueue queue(printerHandle);

    if (OpensQueue(mode)) {
        PrinterSettings settings;
        if (!ReadPrinterTimeout(*formatFile, &settings.timeoutMs)) return 0;
        settings.pageByPage = pauseBetweenPages != 0;
        // A name no retry can mend gets its reason, not the not-ready question.
        if (const char* wrong = CheckPrinterName(printerName)) {
            SetLastError(ErrorCode::Printer, wrong);
            ShowSystemError("OpenPrinter", wrong);
            return 0;
        }
        for (;;) {
            std::unique_ptr<PrinterQueue> opened =
                WithPrinterOffsets(OpenPrinterQueue(printerName, settings), printerName);
            if (opened) {
                printerHandle = std::move(opened);
                break;
            }
            SetLastError(ErrorCode::Printer, std::string("the printer ") + printerName +
                                                 " is not ready: " + LastPlatformErrorString());
            char text[sizeof printerName + 64];
            std::snprintf(text, sizeof text, msg::kPrinterNotReady, printerName);
            if (AskRetryCancel(msg::kWarnCaption, text) != Answer::Retry) return 0;
            ClearLastError();
        }
        if (!printerHandle->StartDoc("KESTA")) {
            SetLastError(ErrorCode::Printer, std::string("cannot start a document on ") +
                                                 printerName + ": " + LastPlatformErrorString());
            ShowSystemError("StartDocPrinter", LastPlatformErrorString());
            return 0;
        }
        queue.started = true;
        if (!StartPrinter() || !SetLineHeight() || !SetPageLen()) return 0;
        for (int i = printerHandle->TopLines(); i > 0; --i)
            if (!PrintString("", 1)) return 0;
    }

    if (Spools(mode)) {
        auto append = [this](const char* format, auto value) {
            std::snprintf(recordBuffer, sizeof recordBuffer, format, value);
            spool->Append(recordBuffer);
        };
        append("@PinterName=%s", printerName);
        append("@PageLen=%d", pageSize);
        append("@FirstLineNum=%d", firstLineNumber);
        append("@FontFace=%s", fontFace);
        // In 64 bits and clamped to int, as the readers clamp: the same
        // numbers as 32-bit products wherever those do not overflow.
        auto scaled = [this](int tenths) {
            long long v = static_cast<long long>(defaultLineHeight) * tenths / 10;
            return ClampToInt(v);
        };
        append("@FontHeight=%d", scaled(fontHeight));
        append("@FontWidth=%d", scaled(fontWidth));
        append("@LineHeight(inch/1000)=%d", scaled(lineHeightTenths));
        spool->Append("@StartDoc");
        spool->Append("@StartPage");
    }

    // A hook may go on after output was lost (failed is then set): the run
    // stops there all the same.
    if (!GotoLine(headerBegin)) return 0;
    if (!PrintHeader(pageNumber)) return stopped("PrintHeader");
    if (failed) return RepeatFailure(sectionCache.get());
    if (!GotoLine(detailBegin)) {
        // Lost output is no fault of the page setup.
        if (!failed) ShowNotice(msg::kPageSetupWrong);
        return 0;
    }
    if (!PrintDetail()) return stopped("PrintDetail");
    if (failed) return RepeatFailure(sectionCache.get());

    if (inPages == 1) {
        // Named in the client's encoding, as the calls take names.
        std::string filler =
            sectionCache->utf8Text ? GbkToUtf8(msg::kFillerSection) : msg::kFillerSection;
        if (GetSectionLines(filler.data()) == 1) {
            for (long long n = 0LL + footerBegin - currentLine; n > 0; --n)
                if (!KST_Begin(filler.c_str()) || !KST_Commit()) return 0;
        } else if (!GotoLine(footerBegin)) {
            return 0;
        }
    }

    inFooter = 1;
    int footerDone = PrintFooter(pageNumber, 1);
    inFooter = 0;
    if (!footerDone) return stopped("PrintFooter");
    if (failed) return RepeatFailure(sectionCache.get());

    if (Spools(mode)) {
        if (spool->Append("@EndPage") != 0 || spool->Append("@EndDoc") != 0) {
            ShowSpoolFailure(*spool);
            return 0;
        }
    } else {
        if (inPages == 1 && !ChangePage()) return 0;
        if (mode == OutputMode::Direct && !EndPrinter()) return 0;
    }
    // Output goes through a buffer: the run is written once the system took
    // all of it and it is on disk, and a full disk fails it here at the latest.
    if (mode == OutputMode::File && outFile && !outFile->Commit())
        return SetLastError(ErrorCode::Output, LastPlatformErrorString());
    settle.done = true;
    if (!queue.Close()) return 0;
    cursor.reset();

    if (WritesBytes(mode)) return 1;
    // A shared library installed without its drawing part can neither show
    // nor print the pages; that is no report done.
    if (!QtModuleAvailable()) return 0;
    // The preview's own printing reports its failures, and the report was
    // shown; a print at once that was cancelled or failed is no report done.
    if (preview == 1) {
        ShowPreview(*spool);
        return 1;
    }
    return PrintSpool(*spool) == 1 ? 1 : 0;
}

void KST_SetPageDrawn(KST_PageDrawn callback, void* context) {
    if (kesta::ThreadState* t = kesta::ThisThread()) {
        t->pageDrawn = callback;
        t->pageDrawnContext = context;
    }
}
