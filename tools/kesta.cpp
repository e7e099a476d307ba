// SPDX-License-Identifier: Apache-2.0
// kesta: reports from a format file and a data file, without writing C++;
// a format-file checker; amounts in capitals; the printer list.
#include <KESTA.h>
#include <kesta_hooks.h>
#include <kesta_money.h>
#include <kesta_printers.h>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "runner/data.h"
#include "runner/encoding.h"
#include "format_file/format_text.h"
#include "format_file/limits.h"
#include "format_file/names.h"
#include "platform/text_encoding.h"
#include "runner/output.h"
#include "runner/report_client.h"

namespace fs = std::filesystem;
using namespace kesta;
using namespace kesta::tool;

namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

const char* const kUsageText =
    "usage: kesta run FORMAT_FILE DATA [OUTPUT OPTION] [OPTIONS]\n"
    "       kesta check FORMAT_FILE...\n"
    "       kesta money [--style plain|cheque] AMOUNT... | --date DATE...\n"
    "       kesta printers\n"
    "       kesta --help | --version\n";

const char* const kHelpText =
    "Runs reports from a KESTA format description file, checks format files.\n"
    "\n"
    "kesta run FORMAT_FILE DATA\n"
    "  DATA is a JSON report ({\"header\", \"body\", \"footer\", \"last_footer\"}, each a\n"
    "  list of {\"section\": NAME, \"values\": {...}}; the body may instead name a CSV\n"
    "  or JSON Lines stream), or a .csv/.jsonl file that is the body alone.\n"
    "  Output, one of (default: a text file on standard output):\n"
    "    -o, --output FILE     text file, created or emptied ('-': standard output,\n"
    "                          shown in the terminal's encoding when it is one)\n"
    "    -a, --append FILE     text file, appended to\n"
    "    -p, --printer PRINTER raw bytes to a printer queue, socket://HOST[:PORT],\n"
    "                          lpd://HOST/QUEUE, ipp://..., /dev/NODE[?baud=N...] (direct mode)\n"
    "        --print[=QUEUE]   graphics print, to QUEUE or the file's or default printer\n"
    "        --preview[=QUEUE] the print-preview window (printing from it to QUEUE)\n"
    "        --pdf FILE        a PDF file\n"
    "        --png PREFIX      one PNG per page: PREFIX-0001.png, PREFIX-0002.png...\n"
    "  Options:\n"
    "        --body FILE       the body rows from FILE ('-': standard input)\n"
    "        --body-format csv|jsonl   when FILE's name does not say\n"
    "        --section NAME    the section of stream rows (default Detail)\n"
    "        --encoding utf-8|gbk      of a CSV stream (default utf-8)\n"
    "        --allow-control   control bytes in a value go to the output as they are\n"
    "    -q, --quiet           no progress on standard error\n"
    "\n"
    "kesta check FORMAT_FILE...   what the engine will do that its author may not expect;\n"
    "                             exit 0 clean, 1 with findings\n"
    "kesta money AMOUNT...        amounts in Chinese capital money words; --style cheque\n"
    "                             as bills write them; --date DATE... dates in capitals\n"
    "kesta printers               the CUPS destinations and the default, and the printer\n"
    "                             device nodes (/dev/usb/lp*, /dev/lp*, /dev/ttyUSB*, ACM*)\n"
    "\n"
    "Exit status: 0 done, 1 failed (the report was not output, or findings), 2 usage.\n";

void Error(const std::string& message) {
    std::fprintf(stderr, "kesta: %s\n", Utf8ToLocale(message).c_str());
}

int Usage(const std::string& message) {
    if (!message.empty()) Error(message);
    std::fputs(kUsageText, stderr);
    return kUsage;
}

// What stopped a format file from loading, in the command's words.
std::string LoadProblem(const FormatText& file) {
    switch (file.status()) {
    case LoadStatus::Loaded: return {};
    case LoadStatus::CannotOpen:
        return std::string("cannot open: ") + std::strerror(file.systemError());
    case LoadStatus::ReadFailed:
        if (file.systemError() == EISDIR) return "is a folder, not a file";  // as the data's
        return std::string("cannot read: ") + std::strerror(file.systemError());
    case LoadStatus::NoMemory: return "not enough memory to load it";
    case LoadStatus::TooLong:
        return "the file has more than " + std::to_string(kMaxFormatFileSize) +
               " bytes, the most the engine loads (" + GbkToUtf8(names::kFormatTooLong) + ")";
    case LoadStatus::NotGbk:
        return file.errorIsMalformed()
                   ? "the file is declared UTF-8, but this line is not UTF-8 text"
                   : "the file is UTF-8, and this line has a character that GBK cannot hold";
    }
    return {};
}

// Arguments after the options; "--" ends the options, so that a name or an
// amount may begin with '-'.
std::vector<std::string> Operands(int argc, char** argv, const char* command, int* status) {
    std::vector<std::string> operands;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-' &&
                   !(std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.')) {
            *status = Usage(std::string(command) + ": unknown option " + a);
            return {};
        } else {
            operands.push_back(a);
        }
    }
    return operands;
}

// ---- kesta check ----

int Check(int argc, char** argv) {
    int status = kOk;
    std::vector<std::string> files = Operands(argc, argv, "check", &status);
    if (status != kOk) return status;
    if (files.empty()) return Usage("check: no format file named");
    for (const std::string& name : files) {
        FormatText file;
        LoadStatus loaded = file.Load(name.c_str());
        if (loaded == LoadStatus::CannotOpen || loaded == LoadStatus::ReadFailed ||
            loaded == LoadStatus::NoMemory) {
            Error(name + ": " + LoadProblem(file));
            return kUsage;
        }
        // The engine refuses these files whole; nothing further is analysed.
        std::vector<Finding> findings;
        if (loaded == LoadStatus::Loaded)
            findings = CheckFormat(file);
        else
            findings.push_back({loaded == LoadStatus::NotGbk ? file.errorLine() : 0,
                                LoadProblem(file) + "; the engine refuses the file"});
        for (const Finding& f : findings) {
            std::string message = Utf8ToLocale(f.message);
            if (f.line > 0)
                std::printf("%s:%d: %s\n", name.c_str(), f.line, message.c_str());
            else
                std::printf("%s: %s\n", name.c_str(), message.c_str());
        }
        if (findings.empty())
            std::printf("%s: no findings\n", name.c_str());
        else
            status = kFailed;
    }
    return status;
}

// ---- kesta money ----

int Money(int argc, char** argv) {
    // --style and --date before the operands; what is left is read as before.
    MoneyStyle style = MoneyStyle::Plain;
    bool styled = false, dates = false;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], value;
        if (a == "--") {
            rest.insert(rest.end(), argv + i, argv + argc);
            break;
        }
        if (a == "--date") {
            dates = true;
            continue;
        }
        if (a == "--style") {
            if (i + 1 >= argc) return Usage("money: option --style needs a value");
            value = argv[++i];
        } else if (a.rfind("--style=", 0) == 0) {
            value = a.substr(8);
        } else {
            rest.push_back(argv[i]);
            continue;
        }
        if (value != "plain" && value != "cheque")
            return Usage("money: --style is plain or cheque, not " + value);
        style = value == "cheque" ? MoneyStyle::Cheque : MoneyStyle::Plain;
        styled = true;
    }
    if (dates && styled) return Usage("money: --style is for amounts, not for --date");
    int status = kOk;
    std::vector<std::string> operands =
        Operands(static_cast<int>(rest.size()), rest.data(), "money", &status);
    if (status != kOk) return status;
    if (operands.empty()) return Usage(dates ? "money: no date given" : "money: no amount given");
    std::vector<std::string> lines;
    for (const std::string& a : operands) {
        char words[kMoneyWordsSize];
        if (dates) {
            if (DateCapitals(a.c_str(), WordsEncoding::Gbk, words, sizeof words) != WordsResult::Ok)
                return Usage("money: not a date (YYYY-MM-DD, a day of the calendar): " + a);
            lines.push_back(GbkToLocale(words));
            continue;
        }
        // The bills' words are exact for decimal text; other numbers, and
        // convertPrint's words, go through a double as before.
        WordsResult result = WordsResult::NotAnAmount;
        if (style == MoneyStyle::Cheque)
            result =
                AmountWordsOfDecimal(a.c_str(), style, WordsEncoding::Gbk, words, sizeof words);
        if (result == WordsResult::NotAnAmount) {
            double amount = 0;
            if (!ParseDouble(a, &amount)) return Usage("money: not an amount: " + a);
            if (style == MoneyStyle::Cheque) {
                result = AmountWords(amount, style, WordsEncoding::Gbk, words, sizeof words);
            } else {
                convertPrint(amount, words);
                result = words[0] == '\0' ? WordsResult::OutOfRange : WordsResult::Ok;
            }
        }
        // The library writes nothing for an amount its words cannot spell.
        if (result != WordsResult::Ok) {
            Error("money: " + a + " is out of range: the words go up to " + kLargestAmountInWords +
                  " either way");
            return kFailed;
        }
        lines.push_back(GbkToLocale(words));
    }
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return kOk;
}

// ---- kesta printers ----

// What the library sees: the server's queues, the device nodes, the default.
int Printers(int argc, char**) {
    if (argc > 1) return Usage("printers takes no arguments");
    int status = kOk;
    std::string server = kesta::PrintServerName();
    kesta::PrinterList list = kesta::ListPrinters();
    if (!list.serverReached) {
        Error("no print server at " + server);
        status = kFailed;
    } else if (!list.error.empty()) {
        Error(list.error);
        status = kFailed;
    }
    bool anyQueue = false;
    for (const kesta::PrinterInfo& p : list.printers) {
        bool device = p.kind == kesta::PrinterKind::Device;
        anyQueue = anyQueue || !device;
        std::printf("%s%s%s\n", p.name.c_str(), device ? "\t(device)" : "",
                    p.isDefault ? "\t(default)" : "");
    }
    if (status == kOk && !anyQueue)
        std::fprintf(stderr, "kesta: no printers on %s\n", server.c_str());
    else if (status == kOk && kesta::DefaultPrinter().empty())
        std::fprintf(stderr, "kesta: no default printer\n");
    return status;
}

// ---- kesta run ----

enum class Output { File, Append, Printer, Print, Preview, Pdf, Png };

struct RunOptions {
    std::string format, data;
    Output output = Output::File;
    std::string target = "-";  // file, queue, PDF file or PNG prefix
    bool outputGiven = false;
    std::string body, bodyFormat, section;
    TextEncoding encoding = TextEncoding::Utf8;
    bool quiet = false;
    bool allowControl = false;
    std::string filePrinter;  // the format file's PRINTER_NAME, where a printer option names none
};

// The work folder's path for the signal handler: a fixed buffer, set once.
char workPath[4096];

// Removes the library's unfinished output files, then empties and removes
// the work folder with system calls alone, as a signal handler may; then
// dies of the signal as it would have.
void RemoveWorkOnSignal(int signal) {
    kesta::RemoveUnfinishedOutput();
    if (workPath[0]) {
        int dir = open(workPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            alignas(8) char entries[4096];
            for (long n; (n = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
                for (long at = 0; at < n;) {
                    auto* e = reinterpret_cast<struct dirent64*>(entries + at);
                    at += e->d_reclen;
                    const char* name = e->d_name;
                    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                        unlinkat(dir, name, 0);
                }
            }
            close(dir);
        }
        rmdir(workPath);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A folder of our own, removed at the end, and at an interrupt or a
// termination too: it holds the copy of a format file read from a pipe, the
// link to the folder of a PDF or of PNG pages, and a report to be shown on
// a terminal, and no folder of its own (the signal handler empties one level).
class WorkDir {
public:
    WorkDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kesta-XXXXXX";
        if (pattern.size() >= sizeof workPath) {
            errno = ENAMETOOLONG;
            return;
        }
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) return;
        path = buf.data();
        std::memcpy(workPath, buf.data(), buf.size());
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveWorkOnSignal);
    }
    ~WorkDir() {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
        workPath[0] = '\0';
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    fs::path path;
};

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool ParseRun(int argc, char** argv, RunOptions& o, std::string& problem) {
    enum {
        kPrint = 1000,
        kPreview,
        kPdf,
        kPng,
        kBody,
        kBodyFormat,
        kSection,
        kEncoding,
        kAllowControl
    };
    static const option longs[] = {{"output", required_argument, nullptr, 'o'},
                                   {"append", required_argument, nullptr, 'a'},
                                   {"printer", required_argument, nullptr, 'p'},
                                   {"print", optional_argument, nullptr, kPrint},
                                   {"preview", optional_argument, nullptr, kPreview},
                                   {"pdf", required_argument, nullptr, kPdf},
                                   {"png", required_argument, nullptr, kPng},
                                   {"body", required_argument, nullptr, kBody},
                                   {"body-format", required_argument, nullptr, kBodyFormat},
                                   {"section", required_argument, nullptr, kSection},
                                   {"encoding", required_argument, nullptr, kEncoding},
                                   {"allow-control", no_argument, nullptr, kAllowControl},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   {nullptr, 0, nullptr, 0}};
    optind = 1;
    opterr = 0;
    auto setOutput = [&](Output out, const char* target) {
        if (o.outputGiven) {
            problem = "give one output option only";
            return false;
        }
        o.outputGiven = true;
        o.output = out;
        o.target = target ? target : "";
        if (out != Output::Print && out != Output::Preview && o.target.empty()) {
            problem = "an output option needs a name";
            return false;
        }
        return true;
    };
    // The leading ':' tells a missing value from an unknown option.
    for (int c; (c = getopt_long(argc, argv, ":o:a:p:q", longs, nullptr)) != -1;) {
        switch (c) {
        case 'o':
            if (!setOutput(Output::File, optarg)) return false;
            break;
        case 'a':
            if (!setOutput(Output::Append, optarg)) return false;
            break;
        case 'p':
            if (!setOutput(Output::Printer, optarg)) return false;
            break;
        case kPrint:
            if (!setOutput(Output::Print, optarg)) return false;
            break;
        case kPreview:
            if (!setOutput(Output::Preview, optarg)) return false;
            break;
        case kPdf:
            if (!setOutput(Output::Pdf, optarg)) return false;
            break;
        case kPng:
            if (!setOutput(Output::Png, optarg)) return false;
            break;
        case kBody: o.body = optarg; break;
        case kBodyFormat:
            o.bodyFormat = optarg;
            if (o.bodyFormat != "csv" && o.bodyFormat != "jsonl") {
                problem = "--body-format is csv or jsonl";
                return false;
            }
            break;
        case kSection: o.section = optarg; break;
        case kEncoding: {
            std::string e = optarg;
            for (char& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (e == "gbk" || e == "cp936")
                o.encoding = TextEncoding::Gbk;
            else if (e == "utf-8" || e == "utf8")
                o.encoding = TextEncoding::Utf8;
            else {
                problem = "--encoding is utf-8 or gbk";
                return false;
            }
            break;
        }
        case kAllowControl: o.allowControl = true; break;
        case 'q': o.quiet = true; break;
        case ':':
            problem = std::string("option ") + argv[optind - 1] + " needs a value";
            return false;
        default: problem = std::string("unknown option ") + argv[optind - 1]; return false;
        }
    }
    if (argc - optind != 2) {
        problem = argc - optind < 2 ? "run needs FORMAT_FILE and DATA" : "too many arguments";
        return false;
    }
    o.format = argv[optind];
    o.data = argv[optind + 1];
    return true;
}

// The file a path names, to tell a file put in place by the run from the one
// that stood there before; none when nothing regular is there.
struct FileIdentity {
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino};
}

// Pages drawn for printing at once: "page N of M" on the terminal, at most
// five times a second and always for the last.
void ShowPageDrawn(int page, int pages, void*) {
    static auto last = std::chrono::steady_clock::time_point{};
    const auto now = std::chrono::steady_clock::now();
    if (page != pages && now - last < std::chrono::milliseconds(200)) return;
    last = now;
    std::fprintf(stderr, "\rkesta: drawing page %d of %d ", page, pages);
    std::fflush(stderr);
}

// What the output option writes over, for the refusal of an output that is
// an input; a printer named pdf:FILE or png:PREFIX writes files too.
OutputPath OutputPathOf(const RunOptions& o, std::string* path) {
    *path = o.target;
    switch (o.output) {
    case Output::Pdf: return OutputPath::File;
    case Output::Png: return OutputPath::PngPrefix;
    case Output::File:
    case Output::Append: return o.target == "-" ? OutputPath::StandardOutput : OutputPath::File;
    case Output::Printer:
    case Output::Print:
    case Output::Preview:
        return FileOfPrinterName(o.target.empty() ? o.filePrinter : o.target, path);
    }
    return OutputPath::None;
}

// An output that is an input would destroy it.  Returns the exit status of
// a refusal, or -1.
int RefuseOutputInput(const RunOptions& o, const std::vector<NamedInput>& inputs) {
    std::string target;
    OutputPath kind = OutputPathOf(o, &target);
    if (std::string clash = SameFileAsInput(kind, target, inputs); !clash.empty()) {
        Error(clash);
        return kFailed;
    }
    return -1;
}

// The data file, and the body stream it or the options name.  Returns the
// exit status of a failure, or -1.
int OpenData(RunOptions& o, ReportData& data, std::unique_ptr<RowSource>& body) {
    try {
        std::string ext = fs::path(o.data).extension().string();
        bool stream = ext == ".csv" || ext == ".jsonl" || ext == ".ndjson" || o.data == "-";
        if (stream) {
            if (!o.body.empty())
                return Usage("run: DATA is a body stream already; --body is for a JSON report");
            o.body = o.data;
        } else {
            data = ReadReport(o.data);
        }
        std::string section = data.streamSection;
        if (!o.section.empty()) {
            std::optional<std::string> gbk = Utf8ToGbk(o.section);
            if (!gbk) return Usage("run: --section is not UTF-8 text that GBK can hold");
            section = *gbk;
        }
        std::string path = o.body.empty() ? data.streamPath : o.body;
        std::string format = o.body.empty() ? data.streamFormat : o.bodyFormat;
        if (path.empty()) return -1;
        // The report's own stream is known only now.
        if (int status = RefuseOutputInput(o, {{"the body", path}}); status >= 0) return status;
        body = OpenStream(path, format, section, o.encoding);
    } catch (const DataError& e) {
        Error(e.what());
        return kFailed;
    }
    return -1;
}

// What of a target can be refused before the report runs, not after its pages are made.
int CheckTarget(const RunOptions& o) {
    if (o.output != Output::Pdf && o.output != Output::Png) return -1;
    fs::path folder = fs::path(o.target).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        Error(o.target + ": the folder " + folder.string() + " does not exist");
        return kFailed;
    }
    if (o.output == Output::Png && o.target.back() == '/') {
        Error("--png takes a prefix of file names, such as pages/report");
        return kUsage;
    }
    return -1;
}

// The output as the command line chooses it, whatever the format file's
// DIRECT_TO_PRINTER, PREVIEW and PRINTER_NAME say; PDF and PNG are the
// printer-name forms of the graphics print job for files.
struct Target {
    KestaOutput output{KestaOutput::File, nullptr, 0, 0};
    std::string printer;  // empty: the file's PRINTER_NAME, then the default printer
};

// Returns the exit status of a failure, or -1.
int ChooseTarget(const RunOptions& o, const WorkDir& work, Target& t) {
    switch (o.output) {
    case Output::File:
    case Output::Append: break;
    case Output::Printer:
        t.output.mode = KestaOutput::Direct;
        t.printer = o.target;
        break;
    case Output::Print:
    case Output::Preview:
        t.output.mode = KestaOutput::Spool;
        t.output.preview = o.output == Output::Preview ? 1 : 0;
        t.printer = o.target;
        break;
    case Output::Pdf:
    case Output::Png: {
        // The library writes the files beside their target and renames them
        // into place once whole.  A name too long for a printer name reaches
        // the target's folder through a link in the work folder; the
        // library's messages then name the link.
        t.output.mode = KestaOutput::Spool;
        t.printer = (o.output == Output::Pdf ? "pdf:" : "png:") + o.target;
        if (t.printer.size() < static_cast<size_t>(kMaxPrinterName)) break;  // kept whole
        fs::path target(o.target);
        std::error_code ec;
        fs::path folder =
            fs::absolute(target.parent_path().empty() ? "." : target.parent_path(), ec);
        if (!ec) fs::create_directory_symlink(folder, work.path / "out", ec);
        if (ec) {
            Error(o.target + ": cannot reach its folder: " + ec.message());
            return kFailed;
        }
        t.printer = (o.output == Output::Pdf ? "pdf:" : "png:") +
                    (work.path / "out" / target.filename()).string();
        break;
    }
    }
    return -1;
}

// The library refuses a printer name longer than it keeps, fails without a
// word when no printer is named and there is no default one, and a preview
// without a display cannot end as a success.
int CheckPrinter(const RunOptions& o, const FormatText& original, const Target& t) {
    if (t.printer.size() > static_cast<size_t>(kMaxPrinterName)) {  // refused, never cut
        Error("the printer name is longer than " + std::to_string(kMaxPrinterName) +
              " bytes: " + t.printer);
        return kFailed;
    }
    if ((o.output == Output::Print || o.output == Output::Preview) && t.printer.empty()) {
        Lookup named = original.GetValue("OPTION", "PRINTER_NAME");
        bool fileNamesOne = named.found && named.value != names::kDefaultPrinter;
        // The library's default, LPDEST and PRINTER first, as the run takes it.
        if (!fileNamesOne && kesta::DefaultPrinter().empty()) {
            Error(std::string(
                      "no printer: the format file names none and there is no default printer; "
                      "name one with ") +
                  (o.output == Output::Print ? "--print=QUEUE" : "--preview=QUEUE"));
            return kFailed;
        }
    }
    // The library makes the Qt application it needs; the preview's needs a display.
    if (o.output == Output::Preview && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        Error("--preview needs a display (DISPLAY or WAYLAND_DISPLAY)");
        return kFailed;
    }
    return -1;
}

// The file the engine loads: the user's own, or, for a pipe or a FIFO that
// cannot be read twice, the bytes read here, from a file of our own (the
// library takes a format file by its path only).  Returns the exit status
// of a failure, or -1.
int PrepareFormat(const RunOptions& o, const FormatText& original, const WorkDir& work,
                  std::string& formatPath) {
    formatPath = o.format;
    struct stat info {};
    if (::stat(o.format.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return -1;
    formatPath = (work.path / "format.fmt").string();
    std::ofstream copy(formatPath, std::ios::binary);
    copy << original.raw();
    if (!copy.flush()) {
        Error(formatPath + ": cannot write the copy of " + o.format + ": " + std::strerror(errno));
        return kFailed;
    }
    return -1;
}

// A report written to a terminal: progress on standard error, a terminal
// too, would run into its lines (/dev/tty names that terminal by another
// device number, so any terminal counts).
bool IsTerminalPath(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool terminal = isatty(fd) == 1;
    close(fd);
    return terminal;
}

// Runs the report to its output.  toTerminal: the file of the text to show
// on the terminal, if any; before: what stood at the target.
int RunReport(const RunOptions& o, const RunSettings& s, const std::string& formatPath,
              const Target& t, const WorkDir& work, std::string& toTerminal, FileIdentity& before) {
    KestaOutput output = t.output;
    if (!t.printer.empty()) output.target = t.printer.c_str();
    const bool toFile = o.output == Output::File || o.output == Output::Append;
    std::string file = o.target;
    if (toFile) {
        int mode = o.output == Output::Append ? 1 : 0;
        if (file == "-" && IsTerminal(1)) {
            // GBK on a terminal is unreadable: the report goes to a file of
            // our own and is shown in the terminal's encoding.
            file = (work.path / "report.txt").string();
            mode = 0;
            toTerminal = file;
        }
        output.target = file.c_str();
        output.append = mode;
    }
    std::unique_ptr<DataReport> report;
    if (toFile && file == "-")
        // Where the shell left it: never reopened, never emptied.
        report = std::make_unique<DataReport>(s, formatPath.c_str(), kesta::OutputDescriptor{1});
    else
        report = std::make_unique<DataReport>(s, formatPath.c_str(), output);

    if (!report->Precheck()) {
        Error(report->error());
        return kFailed;
    }
    before = IdentityOf(o.output == Output::Png ? o.target + "-0001.png" : o.target);
    if (s.progress) KST_SetPageDrawn(ShowPageDrawn, nullptr);
    int ok = report->Run();
    KST_SetPageDrawn(nullptr, nullptr);
    if (s.progress && report->pages() > 0)
        std::fprintf(stderr, "\rkesta: %d page%s  \n", report->pages(),
                     report->pages() == 1 ? "" : "s");
    if (!report->error().empty()) {
        Error(report->error());
        return kFailed;
    }
    if (!ok) {
        // The library's message names neither the file nor the reason.
        std::string why = toFile && toTerminal.empty() && o.target != "-"
                              ? WhyNotWritable(o.target, o.output == Output::Append)
                              : "";
        if (!why.empty())
            Error("cannot " + std::string(o.output == Output::Append ? "open " : "create ") +
                  o.target + ": " + why);
        // A print at once fails the run when its job fails; the library said why.
        Error(o.output == Output::Pdf   ? "no PDF was written"
              : o.output == Output::Png ? "no PNG page was written"
                                        : "the report was not output");
        return kFailed;
    }
    return kOk;
}

// The text to the terminal; the check that a PDF or PNG set took its place.
int Deliver(const RunOptions& o, const std::string& toTerminal, const FileIdentity& before) {
    if (!toTerminal.empty()) {
        std::ifstream in(toTerminal, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string shown = GbkToLocale(text);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
    if (o.output == Output::Pdf || o.output == Output::Png) {
        // A failed print shows the library's message and leaves the old file
        // (or none) in place; a device or a pipe is written where it stands.
        const FileIdentity after =
            IdentityOf(o.output == Output::Png ? o.target + "-0001.png" : o.target);
        if (!after.exists || (after.regular && after == before)) {
            Error(o.output == Output::Pdf ? "no PDF was written" : "no PNG page was written");
            return kFailed;
        }
    }
    return kOk;
}

int Run(int argc, char** argv) {
    RunOptions o;
    std::string problem;
    if (!ParseRun(argc, argv, o, problem)) return Usage("run: " + problem);

    // Before anything is opened.
    std::vector<NamedInput> inputs = {{"the format file", o.format}, {"the data", o.data}};
    if (!o.body.empty()) inputs.push_back({"the body", o.body});
    if (int status = RefuseOutputInput(o, inputs); status >= 0) return status;

    FormatText original;
    if (original.Load(o.format.c_str()) != LoadStatus::Loaded) {
        std::string where = o.format;
        if (original.status() == LoadStatus::NotGbk)
            where += ":" + std::to_string(original.errorLine());
        Error(where + ": " + LoadProblem(original));
        return kFailed;
    }
    if (!original.fromUtf8() && LooksLikeUtf8(original.bytes()))
        Error("warning: " + o.format +
              " is UTF-8, not GBK; its names will not match the data's "
              "(declare it with ENCODING=UTF-8 in [OPTION]; kesta check says more)");

    if (o.target.empty()) {  // the printer options print on the file's PRINTER_NAME
        o.filePrinter = original.GetValue("OPTION", "PRINTER_NAME").value;
        if (int status = RefuseOutputInput(o, inputs); status >= 0) return status;
    }

    ReportData data;
    std::unique_ptr<RowSource> body;
    if (int status = OpenData(o, data, body); status >= 0) return status;
    if (int status = CheckTarget(o); status >= 0) return status;

    WorkDir work;
    if (work.path.empty()) {
        Error(std::string("cannot make a work folder: ") + std::strerror(errno));
        return kFailed;
    }
    Target target;
    if (int status = ChooseTarget(o, work, target); status >= 0) return status;
    if (int status = CheckPrinter(o, original, target); status >= 0) return status;
    std::string formatPath;
    if (int status = PrepareFormat(o, original, work, formatPath); status >= 0) return status;

    bool reportOnTerminal = (o.output == Output::File || o.output == Output::Append) &&
                            o.target != "-" && IsTerminalPath(o.target);
    RunSettings s{&data, body.get(), &original, !o.quiet && IsTerminal(2) && !reportOnTerminal,
                  o.allowControl};
    std::string toTerminal;
    FileIdentity before;
    if (int status = RunReport(o, s, formatPath, target, work, toTerminal, before); status != kOk)
        return status;
    return Deliver(o, toTerminal, before);
}

}  // namespace

static int Main(int argc, char** argv) {
    // The character set of the terminal for messages; numbers stay in the C
    // locale, as the format file's printf formats and the data expect.
    std::setlocale(LC_CTYPE, "");
    if (argc < 2) return Usage("no command given");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsageText, stdout);
        std::fputs("\n", stdout);
        std::fputs(kHelpText, stdout);
        return kOk;
    }
    if (command == "--version") {
        std::printf("kesta %s\n", KESTA_VERSION);
        return kOk;
    }
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsageText, stdout);
            std::fputs("\n", stdout);
            std::fputs(kHelpText, stdout);
            return kOk;
        }
    if (command == "run") return Run(argc - 1, argv + 1);
    if (command == "check") return Check(argc - 1, argv + 1);
    if (command == "money") return Money(argc - 1, argv + 1);
    if (command == "printers") return Printers(argc - 1, argv + 1);
    return Usage("unknown command " + command);
}

int main(int argc, char** argv) { return CloseStandardOutput(Main(argc, argv)); }
