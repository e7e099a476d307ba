// SPDX-License-Identifier: Apache-2.0
// FormatPrn: the data model and construction.  The run, section rendering
// and line output live in run.cpp, section.cpp and line_output.cpp.
#include "KESTA.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "format_file/format_file.h"
#include "platform/output_file.h"
#include "platform/print_target.h"
#include "platform/printers.h"
#include "platform/last_error.h"
#include "platform/prompter.h"
#include "platform/thread_state.h"
#include "report/client_text.h"
#include "report/output_mode.h"
#include "report/section_cache.h"
#include "report/strings.h"
#include "spool/page_spool.h"

namespace {

using namespace kesta;

// Settings are read through a buffer wider than the 49 bytes they are
// supported up to; a longer value is cut.
constexpr int kSettingSize = 50;

bool ReadSetting(FormatFile& file, const char* section, const char* key, char* value) {
    return file.GetValue(section, key, value, kSettingSize) == 0;
}

bool ReadInt(FormatFile& file, const char* section, const char* key, int* target) {
    char value[kSettingSize];
    if (!ReadSetting(file, section, key, value)) return false;
    *target = std::atoi(value);
    return true;
}

// A printer name is kept whole or refused: a cut one would print
// somewhere else (another queue, another file).
bool KeepPrinterName(char* target, const char* name, const char* from) {
    size_t length = std::strlen(name);
    if (length <= static_cast<size_t>(kMaxPrinterName)) {
        std::memcpy(target, name, length + 1);
        return true;
    }
    char text[200];
    std::snprintf(text, sizeof text, "the printer name %s is longer than %d bytes; it is not used",
                  from, kMaxPrinterName);
    SetLastError(ErrorCode::Printer, text);
    ShowError(text);
    return false;
}

// A report drawn into files that are its own format file would replace it
// with its pages; the name is refused as a cut one is.
bool WritesOverFormatFile(const char* printer, const char* formatPath) {
    if (!FileTargetWritesOver(printer, formatPath)) return false;
    char text[kMaxPrinterName + 160];
    std::snprintf(text, sizeof text,
                  "the printer name %s would write over the format file itself; it is not used",
                  printer);
    SetLastError(ErrorCode::Printer, text, {formatPath, 0, nullptr, nullptr});
    ShowError(text);
    return true;
}

// One page-setup value, the file's or the client's, read into setup; false
// with the last error set and the message shown when it says nothing known.
// from says where the value stood ("" for the client's, which shows nothing).
bool TakePageSetupValue(const char* key, const char* value, const std::string& from,
                        PageSetup* setup) {
    std::string known;
    if (ParsePageSetupValue(key, value, setup, &known)) return true;
    SetLastError(ErrorCode::Setting, std::string(key) + "=" + value + (from.empty() ? "" : " ") +
                                         from + " is not a page setup: " + known);
    if (!from.empty()) ShowError(msg::kPaperWrong);
    return false;
}

// The background file can be read and is of a kind that can be drawn;
// false with the last error set (and shown, for the format file's).
bool BackgroundReadable(const std::string& path, const std::string& formatPath) {
    BackgroundKind kind;
    std::string error;
    if (CheckBackgroundFile(path, &kind, &error)) return true;
    if (formatPath.empty()) {
        SetLastError(ErrorCode::Setting, error);
        return false;
    }
    SetLastError(ErrorCode::Setting,
                 error + " (FORM_IMAGE in [PAPER] of the format file " + formatPath + ")",
                 {formatPath.c_str(), 0, "PAPER", "FORM_IMAGE"});
    ShowError(error.c_str());
    return false;
}

// A setting the report cannot do without is missing: the thread's last
// error, then the message the user sees.
void MissingSetting(const FormatFile& file, const char* section, const char* key,
                    const char* shown) {
    SetLastError(ErrorCode::Setting,
                 "the format file " + file.Path() + " has no " + key + " in [" + section + "]",
                 {file.Path().c_str(), 0, section, key});
    ShowError(shown);
}

void OutputFailed(const char* what, const char* shown) {
    const char* reason = LastPlatformErrorString();
    SetLastError(ErrorCode::Output, *reason != 0 ? reason : what);
    ShowError(shown);
}

// The first failure of the report under construction is its reason, and
// the thread's last error.
void SettleFailure(SectionCache* cache) {
    KeepFailure(cache);
    RepeatFailure(cache);
}

}  // namespace

void FormatPrn::Constructor(const char* path, int forcedDirect, int forcedPreview) {
    ClearLastError();
    failed = 0;
    pageNumber = 1;
    inFooter = 0;
    breakDepth = 0;
    spool.reset();
    firstLineNumber = currentLine = pageSize = 0;
    headerBegin = detailBegin = footerBegin = pauseBetweenPages = 0;
    directToPrinter = 1;
    preview = 0;
    defaultLineHeight = 167;
    lineHeightTenths = 10;
    std::strcpy(fontFace, "TmsRmn");
    fontHeight = 10;
    fontWidth = 5;
    inPages = 1;
    std::memset(&current, 0, sizeof current);
    std::memset(&savedSection, 0, sizeof savedSection);
    prefix[0] = suffix[0] = recordBuffer[0] = printerName[0] = '\0';

    formatFile = std::make_shared<FormatFile>(path ? path : "");
    sectionCache = std::make_shared<SectionCache>();
    // A UTF-8 format file is the new way: its client writes UTF-8 as well.
    sectionCache->utf8Text = formatFile->Text().fromUtf8();
    if (formatFile->ErrorFlag()) {
        failed = 1;
        return;
    }
    FormatFile& f = *formatFile;

    if (!ReadInt(f, "PRINTER_COMMANDS", "FIRST_LINE_NUMBER", &firstLineNumber)) {
        MissingSetting(f, "PRINTER_COMMANDS", "FIRST_LINE_NUMBER", msg::kFirstLineWrong);
        failed = 1;
        return;
    }
    currentLine = firstLineNumber;
    if (!ReadInt(f, "PAPER", "PAGE_SIZE", &pageSize)) {
        MissingSetting(f, "PAPER", "PAGE_SIZE", msg::kPaperWrong);
        failed = 1;
        return;
    }
    ReadInt(f, "PRINTER_COMMANDS", "DEFAULT_LINE_HEIGHT(inch/1000)", &defaultLineHeight);
    ReadInt(f, "PAPER", "LINE_HEIGHT(DEFAULT/10)", &lineHeightTenths);
    for (auto [key, target] :
         {std::pair{"HEADER_BEGIN", &headerBegin}, std::pair{"DETAIL_BEGIN", &detailBegin},
          std::pair{"FOOTER_BEGIN", &footerBegin}}) {
        if (!ReadInt(f, "PAPER", key, target)) {
            MissingSetting(f, "PAPER", key, msg::kPaperWrong);
            failed = 1;
            return;
        }
    }
    if (!ReadInt(f, "OPTION", "PAUSE_BETWEEN_PAGES", &pauseBetweenPages)) {
        MissingSetting(f, "OPTION", "PAUSE_BETWEEN_PAGES", msg::kOptionWrong);
        failed = 1;
        return;
    }
    ReadInt(f, "OPTION", "DIRECT_TO_PRINTER", &directToPrinter);
    ReadInt(f, "OPTION", "PREVIEW", &preview);
    if (forcedDirect >= 0) directToPrinter = forcedDirect;
    if (forcedPreview >= 0) preview = forcedPreview;
    ReadInt(f, "OPTION", "IN_PAGES", &inPages);
    char face[kSettingSize];
    if (ReadSetting(f, "FONT", "FACE", face)) {
        face[15] = '\0';
        std::strcpy(fontFace, face);
    }
    ReadInt(f, "FONT", "HEIGHT", &fontHeight);
    ReadInt(f, "FONT", "WIDTH", &fontWidth);

    if (Spools(ModeOf(directToPrinter, 0))) {
        spool = std::make_shared<PageSpool>();
        // A bound the user sets on a report that might run away; none by default.
        int pageLimit = 0;
        ReadInt(f, "OPTION", "SPOOL_LIMIT(pages)", &pageLimit);
        spool->SetPageLimit(pageLimit);
        // Page setup of the drawn pages; a file without it draws as before.
        PageSetup setup;
        char value[kSettingSize];
        for (const char* key : kPageSetupKeys) {
            if (!ReadSetting(f, "PAPER", key, value)) continue;
            const std::string from = "in [PAPER] of the format file " + f.Path();
            if (!TakePageSetupValue(key, value, from, &setup)) {
                failed = 1;
                return;
            }
        }
        // A form named in the file stands beside it; it is read before any
        // row is, so that a missing one stops the run at once.
        setup.background = BackgroundPathFrom(f.Path(), setup.background);
        if (!setup.background.empty() && !BackgroundReadable(setup.background, f.Path())) {
            failed = 1;
            return;
        }
        spool->SetPageSetup(setup);
    }
}

int FormatPrn::SetBackground(const KestaBackground& given) {
    if (failed || !spool) return 1;
    PageSetup setup = spool->Setup();
    const char* values[] = {given.file, given.offset, given.scale};
    for (int i = 0; i < 3; ++i) {
        if (values[i] == nullptr) continue;
        if (!TakePageSetupValue(kPageSetupKeys[4 + i], values[i], "", &setup)) return 0;
    }
    if (given.print == 0 || given.print == 1) setup.printBackground = given.print == 1;
    if (given.file != nullptr && !BackgroundReadable(setup.background, "")) return 0;
    spool->SetPageSetup(setup);
    return 1;
}

int FormatPrn::SetPageSetup(const KestaPageSetup& given) {
    // A report that draws no pages has no use for it.
    if (failed || !spool) return 1;
    PageSetup setup = spool->Setup();
    const char* values[] = {given.paper, given.orientation, given.margins, given.fit};
    for (int i = 0; i < 4; ++i) {
        if (values[i] == nullptr) continue;
        if (!TakePageSetupValue(kPageSetupKeys[i], values[i], "", &setup)) return 0;
    }
    spool->SetPageSetup(setup);
    return 1;
}

int FormatPrn::SetTextEncoding(const char* encoding) {
    const std::string_view name = encoding ? encoding : "";
    bool gbk = name.size() == 3;
    for (std::size_t i = 0; gbk && i < 3; ++i) gbk = (name[i] & ~0x20) == "GBK"[i];
    if (!gbk && !IsUtf8EncodingName(name)) {
        SetLastError(
            ErrorCode::Argument,
            encoding ? "the text encoding \"" + std::string(name) + "\" is neither UTF-8 nor GBK"
                     : std::string("the text encoding is null, neither UTF-8 nor GBK"));
        return 0;
    }
    sectionCache->utf8Text = !gbk;
    return 1;
}

FormatPrn::FormatPrn(const char* formatFilePath, const char* clientPrinter) {
    toFile = 0;
    Constructor(formatFilePath);
    ChoosePrinter(clientPrinter, false);
    if (!failed && spool && WritesOverFormatFile(printerName, formatFilePath)) failed = 1;
    if (failed) SettleFailure(sectionCache.get());
}

// The file's PRINTER_NAME wins over the client's printer unless the client
// chose its output itself; 缺省 there, or no printer at all, is the default.
void FormatPrn::ChoosePrinter(const char* clientPrinter, bool clientFirst) {
    if (failed) KeepFailure(sectionCache.get());
    if (clientFirst && clientPrinter) {
        if (!KeepPrinterName(printerName, clientPrinter, "given by the program")) failed = 1;
        return;
    }
    static_assert(sizeof printerName == kMaxPrinterName + 1);
    // Read one byte wider than a name may be, so that a longer one shows.
    char value[kMaxPrinterName + 2];
    if (formatFile->GetValue("OPTION", "PRINTER_NAME", value, sizeof value) == 0) {
        if (std::strcmp(value, msg::kDefaultPrinter) != 0) {
            if (!KeepPrinterName(printerName, value, "in PRINTER_NAME of the format file"))
                failed = 1;
            return;
        }
    } else if (clientPrinter) {
        if (!KeepPrinterName(printerName, clientPrinter, "given by the program")) failed = 1;
        return;
    }
    if (ReadDefaultPrinter(printerName, sizeof printerName)) return;
    // The preview shows the pages all the same; its print command says why
    // it cannot print.
    if (spool && preview == 1) {
        printerName[0] = '\0';
        return;
    }
    // Nothing was shown: the user learns it from the run that returns 0.
    failed = 1;
    const char* reason = LastPlatformErrorString();
    SetLastError(ErrorCode::Printer,
                 std::string("no printer: neither the program nor the format file names one") +
                     (*reason != 0 ? std::string(", and ") + reason : std::string()));
}

FormatPrn::FormatPrn(const char* formatFilePath, const char* outputFile, int mode) {
    toFile = 0;
    Constructor(formatFilePath);
    OpenOutputFile(outputFile, mode);
    if (failed) SettleFailure(sectionCache.get());
}

FormatPrn::FormatPrn(const char* formatFilePath, const KestaOutput& output) {
    toFile = 0;
    struct Keep {
        FormatPrn& r;
        ~Keep() {
            if (r.failed) SettleFailure(r.sectionCache.get());
        }
    } keep{*this};
    switch (output.mode) {
    case KestaOutput::Direct:
        Constructor(formatFilePath, 1, 0);
        ChoosePrinter(output.target, true);
        return;
    case KestaOutput::Spool:
        Constructor(formatFilePath, 0, output.preview == 1 ? 1 : 0);
        ChoosePrinter(output.target, true);
        if (!failed && WritesOverFormatFile(printerName, formatFilePath)) failed = 1;
        return;
    case KestaOutput::File:
        // No spool, whatever the file says: the file-mode run never uses one.
        Constructor(formatFilePath, 1, 0);
        OpenOutputFile(output.target, output.append == 1 ? 1 : 0);
        return;
    }
    Constructor(formatFilePath);
    SetLastError(ErrorCode::Argument, "the output mode " + std::to_string(output.mode) +
                                          " is none of Direct, Spool and File");
    ShowError(msg::kBadOpenMode);
    failed = 1;
}

void FormatPrn::OpenOutputFile(const char* outputFile, int mode) {
    if (failed) KeepFailure(sectionCache.get());
    // Meant: the three-argument constructor has made the spool already when
    // the file says DIRECT_TO_PRINTER=0; file mode leaves it unused.
    directToPrinter = 1;
    preview = 0;

    auto fail = [this](const char* text) {
        OutputFailed("cannot open the output file", text);
        failed = 1;
    };
    const char* path = outputFile ? outputFile : "";
    if (mode == 0) {
        OutputFile* file = OutputFile::CreateBeside(path);
        if (!file) {
            fail(msg::kCannotCreateOutput);
            return;
        }
        outFile.reset(file);
    } else if (mode == 1) {
        OutputFile::Open result;
        OutputFile* file = OutputFile::OpenExisting(path, &result);
        if (!file) {
            if (AskYesNo(msg::kErrorCaption, msg::kCreateOutputQuestion) == Answer::Yes)
                file = OutputFile::Create(path, true);
            if (!file) {
                fail(msg::kCannotCreateOutput);
                return;
            }
        }
        outFile.reset(file);
        if (!outFile->SeekEnd()) {
            outFile.reset();
            fail(msg::kOutputSeekFailed);
            return;
        }
    } else {
        SetLastError(ErrorCode::Argument, "the output file's mode " + std::to_string(mode) +
                                              " is neither 0 (create) nor 1 (append)");
        ShowError(msg::kBadOpenMode);
        failed = 1;
        return;
    }
    toFile = 1;
}

FormatPrn::FormatPrn(const char* formatFilePath, kesta::OutputDescriptor output) {
    toFile = 0;
    Constructor(formatFilePath);
    directToPrinter = 1;
    preview = 0;
    if (failed) KeepFailure(sectionCache.get());
    outFile.reset(OutputFile::Adopt(output.fd));
    if (!outFile) {
        OutputFailed("cannot write to the output descriptor", msg::kCannotCreateOutput);
        failed = 1;
        SettleFailure(sectionCache.get());
        return;
    }
    toFile = 1;
    if (failed) SettleFailure(sectionCache.get());
}

// Copies share the loaded file, the spool, the output file and the printer
// queue through their shared owners, so each is released once, by the last.
FormatPrn::FormatPrn(const FormatPrn& other) = default;
FormatPrn& FormatPrn::operator=(const FormatPrn& other) = default;
FormatPrn::~FormatPrn() = default;

int FormatPrn::GetCurrentLine() { return currentLine; }

int FormatPrn::GetSectionLines(char* section) {
    std::string gbk;
    int lines =
        formatFile->GetLines(sectionCache->utf8Text ? ClientTextAsGbk(section, gbk) : section);
    return formatFile->ErrorFlag() ? 0 : lines;
}
