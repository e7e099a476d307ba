// kesta: reports from a format file and a data file, without writing C++;
// a format-file checker; amounts in capitals; the printer list.
#include <KESTA.h>
#include <cups/cups.h>
#include <getopt.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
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
#include "data.h"
#include "encoding.h"
#include "format_reader.h"
#include "report_client.h"

namespace fs = std::filesystem;
using namespace kesta::tool;

namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

const char* const kUsageText =
    "usage: kesta run FORMAT_FILE DATA [OUTPUT OPTION] [OPTIONS]\n"
    "       kesta check FORMAT_FILE...\n"
    "       kesta money AMOUNT...\n"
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
    "    -p, --printer QUEUE   raw bytes to a printer queue (direct mode)\n"
    "        --print[=QUEUE]   graphics print, to QUEUE or the file's or default printer\n"
    "        --preview[=QUEUE] the print-preview window (printing from it to QUEUE)\n"
    "        --pdf FILE        a PDF file\n"
    "        --png PREFIX      one PNG per page: PREFIX-0001.png, PREFIX-0002.png...\n"
    "  Options:\n"
    "        --body FILE       the body rows from FILE ('-': standard input)\n"
    "        --body-format csv|jsonl   when FILE's name does not say\n"
    "        --section NAME    the section of stream rows (default Detail)\n"
    "        --encoding utf-8|gbk      of a CSV stream (default utf-8)\n"
    "    -q, --quiet           no progress on standard error\n"
    "\n"
    "kesta check FORMAT_FILE...   what the engine will do that its author may not expect;\n"
    "                             exit 0 clean, 1 with findings\n"
    "kesta money AMOUNT...        amounts in Chinese capital money words\n"
    "kesta printers               the CUPS destinations and the default\n"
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

// A format file as the command reads it: bounded, whatever the path names
// (a folder, a pipe, /dev/zero), with a message rather than an abort.
// Well past the engine's 30720 bytes, so that check can say by how much.
constexpr std::size_t kMaxFormatReadBytes = 1 << 20;

std::optional<FormatReader> LoadFormat(const std::string& path, std::string* bytes = nullptr) {
    try {
        std::string read = ReadWholeFile(path, kMaxFormatReadBytes);
        if (bytes) *bytes = read;
        return FormatReader::FromBytes(std::move(read));
    } catch (const DataError& e) {
        Error(e.what());
        return std::nullopt;
    }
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
        std::optional<FormatReader> file = LoadFormat(name);
        if (!file) return kUsage;
        std::vector<Finding> findings = CheckFormat(*file);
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
    int status = kOk;
    std::vector<std::string> amounts = Operands(argc, argv, "money", &status);
    if (status != kOk) return status;
    if (amounts.empty()) return Usage("money: no amount given");
    std::vector<std::string> lines;
    for (const std::string& a : amounts) {
        double amount = 0;
        if (!ParseDouble(a, &amount)) return Usage("money: not an amount: " + a);
        char words[128];
        convertPrint(amount, words);
        // The library writes nothing for an amount its words cannot spell.
        if (words[0] == '\0') {
            Error("money: " + a +
                  " is out of range: the words go up to 9999999999999.99 either way");
            return kFailed;
        }
        lines.push_back(GbkToLocale(words));
    }
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return kOk;
}

// ---- kesta printers ----

int Printers(int argc, char**) {
    if (argc > 1) return Usage("printers takes no arguments");
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (n == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        Error(std::string("cannot list the printers: ") + cupsLastErrorString());
        return kFailed;
    }
    const char* defaultName = nullptr;
    for (int i = 0; i < n; ++i) {
        std::string name = dests[i].name;
        if (dests[i].instance) name += std::string("/") + dests[i].instance;
        std::printf("%s%s\n", name.c_str(), dests[i].is_default ? "\t(default)" : "");
        if (dests[i].is_default) defaultName = dests[i].name;
    }
    if (n == 0)
        std::fprintf(stderr, "kesta: no printers\n");
    else if (!defaultName)
        std::fprintf(stderr, "kesta: no default printer\n");
    cupsFreeDests(n, dests);
    return kOk;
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
};

// The work folder's path for the signal handler: a fixed buffer, set once.
char workPath[4096];

// Empties and removes the work folder with system calls alone, as a signal
// handler may; then dies of the signal as it would have.
void RemoveWorkOnSignal(int signal) {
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

// A folder of our own for the format file copy and the pages, removed at the
// end, and at an interrupt or a termination too.
class WorkDir {
public:
    WorkDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kesta-XXXXXX";
        if (pattern.size() >= sizeof workPath) return;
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
    fs::path path;
};

// The format file as the engine should read it for a mode the file itself
// does not choose: the settings go first in [OPTION], where every lookup
// finds them before the file's own.  shadowPrinter adds a line that makes
// the lookup of PRINTER_NAME fail, so that the name we pass is used (the
// lookup stops at the first line that holds the key before an "=").
std::string WithOptions(const FormatReader& file, const std::vector<std::string>& settings,
                        bool shadowPrinter) {
    std::string insert;
    for (const std::string& s : settings) insert += s + "\r\n";
    if (shadowPrinter) insert += "PRINTER_NAME_FROM_THE_COMMAND_LINE=1\r\n";
    std::string bytes = file.bytes();
    if (settings.empty() && !shadowPrinter) return bytes;
    int header = file.FindSection("OPTION");
    if (header < 0) {
        if (!bytes.empty() && bytes.back() != '\n') bytes += "\r\n";
        return bytes + "[OPTION]\r\n" + insert;
    }
    const auto& lines = file.lines();
    size_t at;
    if (static_cast<size_t>(header) + 1 < lines.size()) {
        at = static_cast<size_t>(lines[static_cast<size_t>(header) + 1].offset);
    } else {
        at = bytes.size();
        if (!lines[static_cast<size_t>(header)].endsInCr) insert = "\r\n" + insert;
    }
    bytes.insert(at, insert);
    return bytes;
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

// Moves name from the work folder to its place; a rename when it can, a copy
// across file systems.
bool MoveOut(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        Error(to.string() + ": " + ec.message());
        return false;
    }
    fs::remove(from, ec);
    return true;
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
        if (!path.empty()) body = OpenStream(path, format, section, o.encoding);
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

// The printer name and the settings the engine is given for the output.
struct Target {
    std::string printer;
    std::vector<std::string> settings;
    bool shadow = false;  // the file's PRINTER_NAME must not win over ours
};

Target ChooseTarget(const RunOptions& o, const WorkDir& work) {
    Target t;
    switch (o.output) {
    case Output::File:
    case Output::Append: break;
    case Output::Printer:
        t.settings = {"DIRECT_TO_PRINTER=1"};
        t.printer = o.target;
        t.shadow = true;
        break;
    case Output::Print:
    case Output::Preview:
        t.settings = {"DIRECT_TO_PRINTER=0", o.output == Output::Print ? "PREVIEW=0" : "PREVIEW=1"};
        t.printer = o.target;
        t.shadow = !o.target.empty();
        break;
    case Output::Pdf:
        t.settings = {"DIRECT_TO_PRINTER=0", "PREVIEW=0"};
        t.printer = "pdf:" + (work.path / "report.pdf").string();
        t.shadow = true;
        break;
    case Output::Png:
        t.settings = {"DIRECT_TO_PRINTER=0", "PREVIEW=0"};
        t.printer = "png:" + (work.path / "page").string();
        t.shadow = true;
        break;
    }
    return t;
}

// The library fails without a word when no printer is named and there is
// no default one, and a preview without a display cannot end as a success.
int CheckPrinter(const RunOptions& o, const FormatReader& original, const Target& t) {
    if (t.printer.size() >= 99) {  // the library refuses a name it may have cut
        Error("the printer name has 99 bytes or more: " + t.printer);
        return kFailed;
    }
    if ((o.output == Output::Print || o.output == Output::Preview) && t.printer.empty()) {
        Lookup named = original.GetValue("OPTION", "PRINTER_NAME");
        bool fileNamesOne = named.found && named.value != "\xC8\xB1\xCA\xA1";  // 缺省
        cups_dest_t* fallback =
            fileNamesOne ? nullptr : cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
        if (!fileNamesOne && !fallback) {
            Error(std::string(
                      "no printer: the format file names none and there is no default printer; "
                      "name one with ") +
                  (o.output == Output::Print ? "--print=QUEUE" : "--preview=QUEUE"));
            return kFailed;
        }
        if (fallback) cupsFreeDests(1, fallback);
    }
    if (o.output == Output::Preview && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        Error("--preview needs a display (DISPLAY or WAYLAND_DISPLAY)");
        return kFailed;
    }
    return -1;
}

// The file the engine loads: the user's own, or a copy in the work folder
// with the output's settings, or of bytes the engine could not read again
// (a pipe).  Returns the exit status of a failure, or -1.
int PrepareFormat(const RunOptions& o, const FormatReader& original, const Target& t,
                  const WorkDir& work, std::string& formatPath,
                  std::optional<FormatReader>& rewritten) {
    formatPath = o.format;
    struct stat st {};
    bool regular = stat(o.format.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (t.settings.empty() && regular) return -1;
    std::string bytes = WithOptions(original, t.settings, t.shadow);
    if (bytes.size() > static_cast<size_t>(kMaxFormatFileBytes) &&
        original.bytes().size() <= static_cast<size_t>(kMaxFormatFileBytes)) {
        Error(o.format + ": too close to the engine's 30720 bytes to add the output settings");
        return kFailed;
    }
    formatPath = (work.path / "format.fmt").string();
    std::ofstream out(formatPath, std::ios::binary);
    out << bytes;
    if (!out.flush()) {
        Error(formatPath + ": cannot write: " + std::strerror(errno));
        return kFailed;
    }
    rewritten.emplace(FormatReader::FromBytes(bytes));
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

// Why a text file cannot be created, as the system says it; empty when it can be.
std::string CreateFailure(const std::string& path) {
    if (access(path.c_str(), F_OK) == 0) {
        if (access(path.c_str(), W_OK) != 0) return std::strerror(errno);
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        return "";
    }
    if (errno != ENOENT) return std::strerror(errno);
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    if (access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
    return "";
}

// Runs the report to its output; the text for the terminal, if any, is in toTerminal.
int RunReport(const RunOptions& o, const RunSettings& s, const std::string& formatPath,
              const Target& t, const WorkDir& work, std::string& toTerminal) {
    std::unique_ptr<DataReport> report;
    bool toFile = o.output == Output::File || o.output == Output::Append;
    if (toFile) {
        std::string file = o.target;
        int mode = o.output == Output::Append ? 1 : 0;
        if (file == "-" && IsTerminal(1)) {
            // GBK on a terminal is unreadable: the report goes to a file of
            // our own and is shown in the terminal's encoding.
            file = (work.path / "report.txt").string();
            mode = 0;
            toTerminal = file;
        } else if (file == "-") {
            // A regular file behind standard output may have been opened to
            // append; never empty it.
            struct stat st {};
            file = "/dev/stdout";
            mode = fstat(1, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
        }
        report = std::make_unique<DataReport>(s, formatPath.c_str(), file.c_str(), mode);
    } else {
        report = std::make_unique<DataReport>(s, formatPath.c_str(),
                                              t.printer.empty() ? nullptr : t.printer.c_str());
    }
    if (!report->Precheck()) {
        Error(report->error());
        return kFailed;
    }
    int ok = report->Run();
    if (s.progress && report->pages() > 0)
        std::fprintf(stderr, "\rkesta: %d page%s  \n", report->pages(),
                     report->pages() == 1 ? "" : "s");
    if (!report->error().empty()) {
        Error(report->error());
        return kFailed;
    }
    if (!ok) {
        // The library's message names neither the file nor the reason.
        std::string why =
            toFile && toTerminal.empty() && o.target != "-" ? CreateFailure(o.target) : "";
        if (!why.empty())
            Error("cannot " + std::string(o.output == Output::Append ? "open " : "create ") +
                  o.target + ": " + why);
        Error("the report was not output");
        return kFailed;
    }
    return kOk;
}

// The made files from the work folder to their places, or the text to the terminal.
int Deliver(const RunOptions& o, const WorkDir& work, const std::string& toTerminal) {
    if (!toTerminal.empty()) {
        std::ifstream in(toTerminal, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string shown = GbkToLocale(text);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
    if (o.output == Output::Pdf) {
        fs::path made = work.path / "report.pdf";
        if (!fs::exists(made)) {
            Error("no PDF was written");
            return kFailed;
        }
        if (!MoveOut(made, o.target)) return kFailed;
    } else if (o.output == Output::Png) {
        int moved = 0;
        for (int page = 1;; ++page) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "-%04d.png", page);
            fs::path made = work.path / ("page" + std::string(suffix));
            if (!fs::exists(made)) break;
            if (!MoveOut(made, o.target + suffix)) return kFailed;
            ++moved;
        }
        if (moved == 0) {
            Error("no PNG page was written");
            return kFailed;
        }
    }
    return kOk;
}

int Run(int argc, char** argv) {
    RunOptions o;
    std::string problem;
    if (!ParseRun(argc, argv, o, problem)) return Usage("run: " + problem);

    std::optional<FormatReader> original = LoadFormat(o.format);
    if (!original) return kFailed;
    if (LooksLikeUtf8(original->bytes()))
        Error("warning: " + o.format +
              " is UTF-8, not GBK; its names will not match the data's "
              "(kesta check says more)");

    ReportData data;
    std::unique_ptr<RowSource> body;
    if (int status = OpenData(o, data, body); status >= 0) return status;
    if (int status = CheckTarget(o); status >= 0) return status;

    WorkDir work;
    if (work.path.empty()) {
        Error(std::string("cannot make a work folder: ") + std::strerror(errno));
        return kFailed;
    }
    Target target = ChooseTarget(o, work);
    if (int status = CheckPrinter(o, *original, target); status >= 0) return status;
    std::string formatPath;
    std::optional<FormatReader> rewritten;
    if (int status = PrepareFormat(o, *original, target, work, formatPath, rewritten); status >= 0)
        return status;

    bool reportOnTerminal = (o.output == Output::File || o.output == Output::Append) &&
                            o.target != "-" && IsTerminalPath(o.target);
    RunSettings s{&data, body.get(), rewritten ? &*rewritten : &*original,
                  !o.quiet && IsTerminal(2) && !reportOnTerminal, o.allowControl};
    std::string toTerminal;
    if (int status = RunReport(o, s, formatPath, target, work, toTerminal); status != kOk)
        return status;
    return Deliver(o, work, toTerminal);
}

}  // namespace

int main(int argc, char** argv) {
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
