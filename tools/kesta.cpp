// SPDX-License-Identifier: Apache-2.0
// kesta: reports from a format file and a data file, without writing C++;
// a format-file checker; amounts in capitals; the printer list.
#include <KESTA.h>
#include <kesta_hooks.h>
#include <kesta_money.h>
#include <kesta_printers.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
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
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "runner/data.h"
#include "runner/encoding.h"
#include "format_file/format_text.h"
#include "runner/format_load.h"
#include "runner/job.h"
#include "serve/serve.h"

namespace fs = std::filesystem;
using namespace kesta;
using namespace kesta::runner;
using namespace kesta::tool;

namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

const char* const kUsageText =
    "usage: kesta run FORMAT_FILE DATA [OUTPUT OPTION] [OPTIONS]\n"
    "       kesta check FORMAT_FILE...\n"
    "       kesta money [--style plain|cheque] AMOUNT... | --date DATE...\n"
    "       kesta printers\n"
    "       kesta serve [--config FILE] [--check-config] | serve pair ORIGIN\n"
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

// Removes the run's unfinished output files and its work folder, then
// dies of the signal as it would have.
void RemoveWorkOnSignal(int signal) {
    RemoveJobFilesOnSignal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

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

// Progress on standard error: the page begun at most five times a second,
// a print at once's "page N of M" likewise and always its last, and the
// pages at the end; none when the report goes to a terminal itself, whose
// lines it would run into.
class ProgressDisplay {
public:
    explicit ProgressDisplay(const RunOptions& o) : o(&o) {}
    void operator()(const Progress& p) {
        if (!shown) {
            // Asked once the report runs: the path may be a device.
            bool toFile = o->output == Output::File || o->output == Output::Append;
            shown = !(toFile && o->target != "-" && IsTerminalPath(o->target));
        }
        if (!*shown) return;
        const auto now = std::chrono::steady_clock::now();
        switch (p.kind) {
        case Progress::Kind::PageBegun:
            if (now - lastPage < std::chrono::milliseconds(200)) return;
            lastPage = now;
            std::fprintf(stderr, "\rkesta: page %d ", p.page);
            std::fflush(stderr);
            break;
        case Progress::Kind::PageDrawn:
            if (p.page != p.pages && now - lastDrawn < std::chrono::milliseconds(200)) return;
            lastDrawn = now;
            std::fprintf(stderr, "\rkesta: drawing page %d of %d ", p.page, p.pages);
            std::fflush(stderr);
            break;
        case Progress::Kind::Finished:
            if (p.pages > 0)
                std::fprintf(stderr, "\rkesta: %d page%s  \n", p.pages, p.pages == 1 ? "" : "s");
            break;
        }
    }

private:
    const RunOptions* o;
    std::optional<bool> shown;
    std::chrono::steady_clock::time_point lastPage{}, lastDrawn{};
};

// The runner's error in the command's words, where they name its options.
int Failed(const JobError& e, const RunOptions& o) {
    switch (e.code) {
    case ErrorCode::InvalidJob:
        if (e.field == JobField::Body)
            return Usage("run: DATA is a body stream already; --body is for a JSON report");
        if (e.field == JobField::Section)
            return Usage("run: --section is not UTF-8 text that GBK can hold");
        Error(e.field == JobField::Target && o.output == Output::Png
                  ? "--png takes a prefix of file names, such as pages/report"
                  : e.message);
        return kUsage;
    case ErrorCode::NoPrinter:
        Error(e.message + "; name one with " +
              (o.output == Output::Print ? "--print=QUEUE" : "--preview=QUEUE"));
        return kFailed;
    case ErrorCode::NoDisplay:
        Error("--preview needs a display (DISPLAY or WAYLAND_DISPLAY)");
        return kFailed;
    default:
        if (!e.cause.empty()) Error(e.cause);
        Error(e.message);
        return kFailed;
    }
}

int Run(int argc, char** argv) {
    RunOptions o;
    std::string problem;
    if (!ParseRun(argc, argv, o, problem)) return Usage("run: " + problem);

    Job job;
    job.format = o.format;
    job.data = o.data;
    job.body = o.body;
    job.bodyFormat = o.bodyFormat;
    job.section = o.section;
    job.encoding = o.encoding;
    const bool toFile = o.output == Output::File || o.output == Output::Append;
    job.output = toFile && o.target == "-" ? Output::StandardOutput : o.output;
    job.target = o.target;
    job.allowControl = o.allowControl;
    if (!o.quiet && IsTerminal(2)) job.progress = ProgressDisplay(o);
    job.warning = [](const std::string& warning) { Error("warning: " + warning); };

    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveWorkOnSignal);
    JobResult result = RunJob(job);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    return result.ok() ? kOk : Failed(result.error, o);
}

// The status to exit with once standard output is flushed and closed: a
// write to it that failed turns success into failure, with a message.
int CloseStandardOutput(int status) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int reason = errno;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        reason = errno;
    }
    if (!failed) return status;
    std::fprintf(stderr, "kesta: cannot write standard output: %s\n",
                 reason ? std::strerror(reason) : "a write failed");
    return status == 0 ? 1 : status;
}

// ---- kesta serve ----

// The print service, its own command line (serve/command.cpp).
int Serve(int argc, char** argv) { return kesta::serve::Command(argc, argv); }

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
    if (command == "serve") return Serve(argc - 1, argv + 1);
    return Usage("unknown command " + command);
}

int main(int argc, char** argv) { return CloseStandardOutput(Main(argc, argv)); }
