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
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "runner/data.h"
#include "runner/encoding.h"
#include "format_file/printer_offsets.h"
#include "format_file/format_text.h"
#include "runner/format_load.h"
#include "runner/job.h"
#include "runner/job_options.h"
#include "serve/serve.h"

namespace fs = std::filesystem;
using namespace kesta;
using namespace kesta::runner;
using namespace kesta::tool;

namespace {

// Turns the first argument into one of a few commands, each handed the argument list shifted by
// one so that its own name stands at argv[0]. Command functions return their exit status instead
// of ending the process, because main still has to flush and close standard output and may turn a
// success into a failure. A report run goes from ParseRun, which fills a RunOptions, past
// FormatKeepsData, into a Job for RunJob; Failed then turns a runner error into the command's
// words and status. The calibration page takes the same RunJob path with a format and data file
// generated in a temporary folder.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

const char* const kUsageText =
    "usage: kesta run FORMAT_FILE DATA [OUTPUT OPTION] [OPTIONS]\n"
    "       kesta check FORMAT_FILE...\n"
    "       kesta money [--style plain|cheque] AMOUNT... | --date DATE...\n"
    "       kesta printers\n"
    "       kesta calibrate PRINTER [--direct]\n"
    "       kesta serve [--config FILE] [--check-config] | serve pair ORIGIN\n"
    "       kesta serve confirm CODE | serve refuse CODE\n"
    "       kesta --help | --version\n";

// Printed after kUsageText when help is asked for. Nothing ties this text to the option table in
// ParseRun, so an option added or changed there has to be written here by hand as well.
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
    "        --sqlite FILE     the body rows from a query of a SQLite database;\n"
    "                          DATA may then be left out\n"
    "        --postgresql CONNINFO   or of PostgreSQL (\"host=... dbname=...\", a URI,\n"
    "                          \"service=NAME\"; \"\" for the PG* variables)\n"
    "        --query SQL       the query; its ? or $1 take the --param values in order\n"
    "        --param VALUE     a value bound to the query, never put into its text\n"
    "        --empty-numbers error|zero|blank   an empty cell where a number is\n"
    "                          printed (default error)\n"
    "        --split           one document per group of the report's group_by; the\n"
    "                          output names each by {COLUMN}: --pdf 'out/{客户}.pdf'\n"
    "    -j, --jobs N          documents of a split made at once (default: the cores)\n"
    "        --manifest FILE   a split's documents as JSON Lines: key, output, pages,\n"
    "                          sum, result\n"
    "        --resume MANIFEST the documents a manifest records as made are skipped\n"
    "        --shard I/N       only the groups whose key hashes to I of N (0 <= I < N)\n"
    "        --sort            the rows sorted by the report's group_by first (stable)\n"
    "    -q, --quiet           no progress on standard error\n"
    "  Page setup of drawn pages (print, preview, PDF, PNG), over the file's [PAPER]:\n"
    "        --paper NAME|WxH  A4, A5, B5, Letter, Continuous, ... or WIDTHxHEIGHT in 0.1 mm\n"
    "        --landscape, --portrait   the paper's orientation\n"
    "        --margins T[,R,B,L]       margins in 0.1 mm\n"
    "        --fit none|width|page     scale the page to the paper inside the margins\n"
    "        --background FILE         a scanned form (PNG, JPEG, one-page PDF) under the\n"
    "                                  fields of the preview, PDF and PNG pages\n"
    "        --print-background        on a printer too (never in direct mode)\n"
    "        --force           run although kesta check finds the report losing data\n"
    "\n"
    "kesta check FORMAT_FILE...   what the engine will do that its author may not expect;\n"
    "                             exit 0 clean, 1 with findings\n"
    "kesta money AMOUNT...        amounts in Chinese capital money words; --style cheque\n"
    "                             as bills write them; --date DATE... dates in capitals\n"
    "kesta printers               the CUPS destinations and the default, and the printer\n"
    "                             device nodes (/dev/usb/lp*, /dev/lp*, /dev/ttyUSB*, ACM*),\n"
    "                             each with its offsets from printers.conf\n"
    "kesta calibrate PRINTER      prints a ruler page (--direct: as raw bytes) from which\n"
    "                             the printer's offsets for printers.conf are read\n"
    "\n"
    "Exit status: 0 done, 1 failed (the report was not output, or findings), 2 usage.\n";

// Takes UTF-8 text without prefix or line end and adds both. The conversion to the terminal's
// character set depends on the LC_CTYPE locale that Main sets before it calls a command.
void Error(const std::string& message) {
    std::fprintf(stderr, "kesta: %s\n", Utf8ToLocale(message).c_str());
}

// Returns the usage status so that a caller can write "return Usage(...)" and leave in one step.
// An empty message prints the usage text alone.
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
    // Index 0 is skipped because it holds the command's own name, here as in the other argument
    // loops.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Only the first "--" is dropped. Once options is false a second one is an operand like
        // any other text, so "-- --" gives one operand, "--". The unnumbered test after it lets a
        // minus sign followed by a digit or a point through: "-5" and "-.5" are amounts, a lone
        // "-" is an operand, and "-x" is an unknown option.
        if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-' &&
                   !(std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.')) {
            *status = Usage(std::string(command) + ": unknown option " + a);
            // This empty list looks the same as a command line without operands, so a caller must
            // look at status before it looks at the list, or the user gets two messages for one
            // mistake.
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
            // A file that cannot be read ends the whole check with status 2. Findings of the files
            // before it are already printed, and the files after it are not looked at.
            Error(name + ": " + LoadProblem(file));
            return kUsage;
        }
        // The engine refuses these files whole; nothing further is analysed.
        std::vector<Finding> findings;
        // A file the engine refuses gets a single finding in place of an analysis. Only the NotGbk
        // case supplies a line number; the others pass 0, which the printing loop below takes to
        // mean "no line".
        if (loaded == LoadStatus::Loaded)
            findings = CheckFormat(file, name.c_str());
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
        // The status only ever moves from 0 to 1 here. With two files, findings in the first and
        // none in the second, the command still exits with 1.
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
    // The list starts with argv[0] because Operands skips its first element; without it the first
    // amount would be lost.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], value;
        if (a == "--") {
            // The "--" itself is copied along with what follows, since Operands has to see it to
            // accept operands that begin with '-'. Nothing after it is read as an option of this
            // loop: in "money -- --date" the second word is an operand.
            rest.insert(rest.end(), argv + i, argv + argc);
            break;
        }
        if (a == "--date") {
            dates = true;
            continue;
        }
        // Both spellings are taken, "--style cheque" and "--style=cheque". In the second the value
        // starts at index 8, the length of "--style=".
        if (a == "--style") {
            if (i + 1 >= argc) return Usage("money: option --style needs a value");
            value = argv[++i];
        } else if (a.rfind("--style=", 0) == 0) {
            value = a.substr(8);
        } else {
            // Unknown options land here too. They are not refused in this loop but by Operands,
            // which goes over the remaining list afterwards.
            rest.push_back(argv[i]);
            continue;
        }
        if (value != "plain" && value != "cheque")
            return Usage("money: --style is plain or cheque, not " + value);
        style = value == "cheque" ? MoneyStyle::Cheque : MoneyStyle::Plain;
        // Records that the option was given, not what it chose, so "--date --style plain" is
        // refused although plain is the default.
        styled = true;
    }
    if (dates && styled) return Usage("money: --style is for amounts, not for --date");
    int status = kOk;
    std::vector<std::string> operands =
        Operands(static_cast<int>(rest.size()), rest.data(), "money", &status);
    if (status != kOk) return status;
    if (operands.empty()) return Usage(dates ? "money: no date given" : "money: no amount given");
    // Results are collected and printed only after the last operand has been converted. One bad
    // amount among several therefore leaves standard output empty, not half filled.
    std::vector<std::string> lines;
    for (const std::string& a : operands) {
        char words[kMoneyWordsSize];
        if (dates) {
            // The words are produced in GBK, so they go through GbkToLocale before they are kept
            // for printing.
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
        // Plain style always arrives here with the initial NotAnAmount and takes the path through
        // a double. Cheque style arrives only when the decimal reader did not recognise the text;
        // an OutOfRange from that reader skips this block, so it is not tried again with a rounded
        // number.
        if (result == WordsResult::NotAnAmount) {
            double amount = 0;
            if (!ParseDouble(a, &amount)) return Usage("money: not an amount: " + a);
            if (style == MoneyStyle::Cheque) {
                result = AmountWords(amount, style, WordsEncoding::Gbk, words, sizeof words);
            } else {
                // No status comes back from this call, so the first byte of the buffer decides: an
                // empty string means the amount has no words.
                convertPrint(amount, words);
                result = words[0] == '\0' ? WordsResult::OutOfRange : WordsResult::Ok;
            }
        }
        // The library writes nothing for an amount its words cannot spell.
        if (result != WordsResult::Ok) {
            Error("money: " + a + " is out of range: the words go up to " + kLargestAmountInWords +
                  " either way");
            // Status 1 and no usage text, unlike the cases above: the argument was a proper
            // number, only too large to be spelled.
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
    // Neither error ends the command. The printers that are in the list and the entries of
    // printers.conf are still printed, and the exit status becomes 1.
    if (!list.serverReached) {
        Error("no print server at " + server);
        status = kFailed;
    } else if (!list.error.empty()) {
        Error(list.error);
        status = kFailed;
    }
    // Device nodes do not count as queues, so a machine with nothing but /dev/lp0 still gets the
    // note about no printers at the end.
    bool anyQueue = false;
    // The offsets of printers.conf, beside the printer they apply to.
    const kesta::PrinterOffsetTable offsets = kesta::ReadPrinterOffsets();
    for (const std::string& problem : offsets.problems) Error("warning: " + problem);
    // Holds addresses of elements of offsets.entries, to tell which entries were printed beside a
    // printer. That works because FindPrinterOffsets hands out pointers into the table it is given
    // and the table is const, so its elements stay where they are.
    std::set<const kesta::PrinterOffsetEntry*> shown;
    // The text begins with its own tab and is empty for a null entry, so it can be appended to a
    // row without a test, as the printer loop does.
    auto offsetText = [](const kesta::PrinterOffsetEntry* e) -> std::string {
        if (e == nullptr) return "";
        const kesta::PrinterOffsets& o = e->offsets;
        return "\toffset x " + std::to_string(o.x) + ", y " + std::to_string(o.y) +
               " (0.1 mm), columns " + std::to_string(o.columns) + ", lines " +
               std::to_string(o.lines) + " (" + e->file + ":" + std::to_string(e->line) + ")";
    };
    for (const kesta::PrinterInfo& p : list.printers) {
        bool device = p.kind == kesta::PrinterKind::Device;
        anyQueue = anyQueue || !device;
        const kesta::PrinterOffsetEntry* e = kesta::FindPrinterOffsets(offsets, p.name);
        if (e != nullptr) shown.insert(e);
        std::printf("%s%s%s%s\n", p.name.c_str(), device ? "\t(device)" : "",
                    p.isDefault ? "\t(default)" : "", offsetText(e).c_str());
    }
    // Entries for names no listed printer has: pdf:*, socket://..., a queue gone.
    for (const kesta::PrinterOffsetEntry& e : offsets.entries)
        if (!shown.count(&e) && kesta::FindPrinterOffsets(offsets, e.name) == &e)
            std::printf("%s\t(printers.conf)%s\n", e.name.c_str(), offsetText(&e).c_str());
    // These two notes are not failures: they go to standard error and the status stays 0. They are
    // left out when an error was already reported, because a list cut short by that error says
    // nothing about which printers exist.
    if (status == kOk && !anyQueue)
        std::fprintf(stderr, "kesta: no printers on %s\n", server.c_str());
    else if (status == kOk && kesta::DefaultPrinter().empty())
        std::fprintf(stderr, "kesta: no default printer\n");
    return status;
}

// ---- kesta run ----

struct RunOptions {
    // data stays empty when the body comes from a database and only the format file was named.
    std::string format, data;
    Output output = Output::File;
    // "-" stands for standard output, which makes a run without an output option write its text
    // there. Print and preview put an empty string here when no queue was given.
    std::string target = "-";  // file, queue, PDF file or PNG prefix
    bool outputGiven = false;
    std::string body, bodyFormat, section;
    TextEncoding encoding = TextEncoding::Utf8;
    bool quiet = false;
    bool allowControl = false;
    bool split = false;  // bursting
    // A parallel of 0 means that -j was not given, as ParseRun accepts no number below 1. Shard 0
    // of 1 is the whole set of groups, so the defaults select everything.
    int parallel = 0, shard = 0, shards = 1;
    std::string manifest, resume;
    std::string filePrinter;  // the format file's PRINTER_NAME, where a printer option names none
    // A body from a database query (--sqlite/--postgresql, --query, --param).
    DatabaseQuery database;
    // Kept apart from the text of the query, so that an empty --query argument still counts as
    // given when ParseRun matches it against the database option.
    bool queryGiven = false;
    // The job options by name (runner/job_options.h): page setup, the form
    // under the fields, sort and empty numbers; the rest of the Job is Run's.
    Job options;
    // Runs a format file that kesta check finds losing or garbling data.
    bool force = false;
};

// Removes the run's unfinished output files and its work folder, then
// dies of the signal as it would have.
void RemoveWorkOnSignal(int signal) {
    RemoveJobFilesOnSignal();
    // The default action has to be back in place before the signal is raised again, or it would
    // lead into this handler once more. Dying of the signal, in place of a plain exit, lets a
    // calling shell see that the run was interrupted.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

// SetJobOption answers with an empty string when it accepts a value. For a refused one the text
// itself is stored through field, which has to point at the member of the same job that the named
// option belongs to, as in the calls with &o.options.paper.
void PageSetupOption(Job& job, const char* name, const char* value, std::string* field) {
    if (!SetJobOption(job, name, value).empty()) *field = value;
}

// Returns false with problem set at the first thing that is wrong; o is then only partly filled
// and Run drops it. Options are checked one by one inside the loop, while rules that involve
// several options wait until after it, because they may come in any order.
bool ParseRun(int argc, char** argv, RunOptions& o, std::string& problem) {
    enum {
        // Long options without a letter get values above the range of a character, so they cannot
        // collide with 'o', 'j' or the ':' that getopt_long returns. This first group runs from
        // 1000 to 1008, well below the 1100 where the next one starts.
        kPrint = 1000,
        kPreview,
        kPdf,
        kPng,
        kBody,
        kBodyFormat,
        kSection,
        kEncoding,
        kAllowControl,
        // the database body
        kSqlite = 1100,
        kPostgresql,
        kQuery,
        kParam,
        // page setup
        kPaper,
        kLandscape,
        kPortrait,
        kMargins,
        kFit,
        kBackground,
        kPrintBackground,
        // check findings
        kForce,
        kEmptyNumbers,  // groups and cheques
        kSplit,         // bursting
        kManifest,
        kResume,
        kShard,
        kSort,  // groups whose rows do not arrive sorted
    };
    // With optional_argument the value must be joined by '=': "--print=Q1" names a queue, while
    // "--print Q1" leaves Q1 among the operands. getopt_long also accepts unambiguous
    // abbreviations, so a new name can break one in use: "--mar" means margins only as long as no
    // other option begins that way. The row of zeros ends the table.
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
                                   {"empty-numbers", required_argument, nullptr, kEmptyNumbers},
                                   {"split", no_argument, nullptr, kSplit},
                                   {"jobs", required_argument, nullptr, 'j'},
                                   {"manifest", required_argument, nullptr, kManifest},
                                   {"resume", required_argument, nullptr, kResume},
                                   {"shard", required_argument, nullptr, kShard},
                                   {"sort", no_argument, nullptr, kSort},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   // the database body
                                   {"sqlite", required_argument, nullptr, kSqlite},
                                   {"postgresql", required_argument, nullptr, kPostgresql},
                                   {"query", required_argument, nullptr, kQuery},
                                   {"param", required_argument, nullptr, kParam},
                                   // page setup
                                   {"paper", required_argument, nullptr, kPaper},
                                   {"landscape", no_argument, nullptr, kLandscape},
                                   {"portrait", no_argument, nullptr, kPortrait},
                                   {"margins", required_argument, nullptr, kMargins},
                                   {"fit", required_argument, nullptr, kFit},
                                   {"background", required_argument, nullptr, kBackground},
                                   {"print-background", no_argument, nullptr, kPrintBackground},
                                   // check findings
                                   {"force", no_argument, nullptr, kForce},
                                   {nullptr, 0, nullptr, 0}};
    // getopt_long keeps its position in global variables. The scan begins at 1 because index 0 is
    // the command name "run".
    optind = 1;
    // Turns off getopt's own messages; the wording comes from problem instead, with the command's
    // prefix.
    opterr = 0;
    // Shared by the seven output options. A second one is refused even when it repeats the first,
    // so the order of the options never decides where a report goes.
    auto setOutput = [&](Output out, const char* target) {
        if (o.outputGiven) {
            problem = "give one output option only";
            return false;
        }
        o.outputGiven = true;
        o.output = out;
        o.target = target ? target : "";
        // An empty target has a meaning for print and preview alone, where the printer is chosen
        // later. For the other outputs it can only be a mistake, such as an unset shell variable
        // in -o "".
        if (out != Output::Print && out != Output::Preview && o.target.empty()) {
            problem = "an output option needs a name";
            return false;
        }
        return true;
    };
    // The leading ':' tells a missing value from an unknown option.
    for (int c; (c = getopt_long(argc, argv, ":o:a:p:qj:", longs, nullptr)) != -1;) {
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
        // Plain assignments like this one let the last use win: "--body a.csv --body b.csv" reads
        // b.csv. Output and database options refuse a repeat instead, and --param adds to a list.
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
            // Makes the name case-insensitive, so "UTF-8" matches below. The cast to unsigned char
            // is needed because tolower is undefined for negative values, which bytes above 127
            // have where char is signed.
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
        case kEmptyNumbers:
            if (!SetJobOption(o.options, "empty_numbers", optarg).empty()) {
                problem = "--empty-numbers is error, zero or blank";
                return false;
            }
            break;
        case kSplit: o.split = true; break;
        case kSort: SetJobOption(o.options, "sort", "true"); break;
        case 'j': {
            long n = 0;
            // The limits are tested while the number is still a long, so the cast to int below
            // cannot cut it off. Refusing 0 also keeps that value free to mean "not given".
            if (!ParseLong(optarg, &n) || n < 1 || n > 1024) {
                problem = "-j takes a number of documents at once, 1 to 1024";
                return false;
            }
            o.parallel = static_cast<int>(n);
            break;
        }
        case kManifest: o.manifest = optarg; break;
        case kResume: o.resume = optarg; break;
        case kShard: {
            std::string text = optarg;
            std::size_t slash = text.find('/');
            long i = -1, n = 0;
            if (slash == std::string::npos || !ParseLong(text.substr(0, slash), &i) ||
                !ParseLong(text.substr(slash + 1), &n) || n < 1 || i < 0 || i >= n ||
                n > 1'000'000) {
                problem = "--shard is I/N, 0 <= I < N";
                return false;
            }
            o.shard = static_cast<int>(i);
            o.shards = static_cast<int>(n);
            break;
        }
        case 'q': o.quiet = true; break;
        // the database body
        case kSqlite:
        case kPostgresql:
            // Any kind other than None means that a database was already named, so this catches
            // the two options together as well as either of them twice.
            if (o.database.kind != DatabaseQuery::Kind::None) {
                problem = "give one of --sqlite and --postgresql, once";
                return false;
            }
            o.database.kind =
                c == kSqlite ? DatabaseQuery::Kind::Sqlite : DatabaseQuery::Kind::Postgresql;
            // Holds a file name for SQLite and a connection string for PostgreSQL; kind says which
            // of the two it is.
            o.database.database = optarg;
            break;
        case kQuery:
            o.database.query = optarg;
            o.queryGiven = true;
            break;
        // Appended in command-line order, which is the order in which the query's placeholders
        // take the values.
        case kParam: o.database.params.emplace_back(optarg); break;
        // page setup: a value the setter refuses is kept as given, for the
        // run to refuse with the format file's words where pages are drawn
        // (a text report has no use for it and never did)
        case kPaper: PageSetupOption(o.options, "paper", optarg, &o.options.paper); break;
        // Both orientation options write the same setting, with true or false, so there is no
        // separate portrait flag to keep in step.
        case kLandscape: SetJobOption(o.options, "landscape", "true"); break;
        case kPortrait: SetJobOption(o.options, "landscape", "false"); break;
        case kMargins: PageSetupOption(o.options, "margins", optarg, &o.options.margins); break;
        case kFit: PageSetupOption(o.options, "fit", optarg, &o.options.fit); break;
        case kBackground: SetJobOption(o.options, "background", optarg); break;
        case kPrintBackground: SetJobOption(o.options, "print_background", "true"); break;
        // check findings
        case kForce: o.force = true; break;
        case ':':
            // By the time getopt_long reports a missing value it has moved past the option, so the
            // option's text is the element before optind.
            problem = std::string("option ") + argv[optind - 1] + " needs a value";
            return false;
        default: problem = std::string("unknown option ") + argv[optind - 1]; return false;
        }
    }
    // A database body: the query goes with it, DATA (the report's frame) may be left out.
    const bool database = o.database.kind != DatabaseQuery::Kind::None;
    // The first test demands a database and a query together or neither. The second is for --param
    // alone: with no database and no query the first test sees two equal falses and lets it pass.
    if (database != o.queryGiven || (!database && !o.database.params.empty())) {
        problem = database ? "--sqlite and --postgresql need --query SQL"
                           : "--query and --param go with --sqlite or --postgresql";
        return false;
    }
    if (database && !o.body.empty()) {
        problem = "the body comes from --body or from a database, not both";
        return false;
    }
    // getopt_long has moved the operands behind the options, so argc - optind is their number. One
    // operand with a database is the format file; with two, the ordinary path below takes the
    // second as DATA.
    if (database && argc - optind == 1) {
        o.format = argv[optind];
        return true;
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
    // Only character devices go on to be opened. A regular file is left untouched, and a named
    // pipe, whose opening could wait for a reader or disturb one, is never opened here.
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // Opened just to ask isatty. O_NOCTTY keeps the terminal from becoming this process's
    // controlling one, and O_NONBLOCK keeps the open from waiting, for instance for the carrier of
    // a serial line.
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
    // Keeps a pointer and no copy, so the options must outlive the display. Run's own o does: it
    // exists until after RunJob has returned.
    explicit ProgressDisplay(const RunOptions& o) : o(&o) {}
    void operator()(const Progress& p) {
        // The answer is worked out on the first call and kept for the rest, so the output path is
        // examined only once.
        if (!shown) {
            // Asked once the report runs: the path may be a device.
            bool toFile = o->output == Output::File || o->output == Output::Append;
            shown = !(toFile && o->target != "-" && IsTerminalPath(o->target));
        }
        if (!*shown) return;
        // A steady clock cannot jump when the system time is set, which could otherwise silence
        // the progress or let it through too often.
        const auto now = std::chrono::steady_clock::now();
        switch (p.kind) {
        case Progress::Kind::PageBegun:
            if (now - lastPage < std::chrono::milliseconds(200)) return;
            lastPage = now;
            // The carriage return puts each message over the one before on the same line; only the
            // Finished message ends the line.
            std::fprintf(stderr, "\rkesta: page %d ", p.page);
            std::fflush(stderr);
            break;
        case Progress::Kind::PageDrawn:
            // The last page gets through however little time has passed. If pages 9 and 10 of 10
            // are drawn within 200 ms of page 8, 9 is dropped and 10 is shown.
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
    // Empty until the first call has decided, then true or false for good.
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
        // The advice names the option that was used, so the user can repeat the command with a
        // queue added to it.
        Error(e.message + "; name one with " +
              (o.output == Output::Print ? "--print=QUEUE" : "--preview=QUEUE"));
        return kFailed;
    case ErrorCode::NoDisplay:
        Error("--preview needs a display (DISPLAY or WAYLAND_DISPLAY)");
        return kFailed;
    default:
        // The cause, where there is one, is a line of its own ahead of the message that says what
        // failed.
        if (!e.cause.empty()) Error(e.cause);
        Error(e.message);
        return kFailed;
    }
}

// What kesta check finds losing or garbling data stops the run before any
// output, unless forced; each finding is shown either way.  A format file
// that is no regular file (a pipe) is read once, by the run.
bool FormatKeepsData(const RunOptions& o) {
    struct stat st {};
    // A path that cannot be examined also returns true, which leaves the reporting of a missing
    // file to the run itself.
    if (::stat(o.format.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    FormatText file;
    if (file.Load(o.format.c_str()) != LoadStatus::Loaded) return true;  // the run says why
    bool loses = false;
    for (const Finding& f : CheckFormat(file)) {
        // Findings that lose no data are passed over in silence here; they are shown by kesta
        // check only.
        if (!f.losesData) continue;
        loses = true;
        Error((o.force ? "warning: " : "") + o.format + ":" + std::to_string(f.line) + ": " +
              f.message);
    }
    if (loses && !o.force)
        Error("run: the report would lose or garble data (above); --force runs it all the same");
    // False in just one case: data would be lost and --force was not given. Forced findings were
    // printed as warnings above.
    return !loses || o.force;
}

int Run(int argc, char** argv) {
    RunOptions o;
    std::string problem;
    if (!ParseRun(argc, argv, o, problem)) return Usage("run: " + problem);
    if (!FormatKeepsData(o)) return kFailed;

    // The copy brings along what ParseRun stored by name: page setup, sorting and empty numbers.
    // The other fields of RunOptions are separate and reach the job only through the assignments
    // below, so a new one has no effect until it is copied here too.
    Job job = o.options;
    job.format = o.format;
    job.data = o.data;
    job.body = o.body;
    job.bodyFormat = o.bodyFormat;
    job.section = o.section;
    job.encoding = o.encoding;
    job.database = o.database;
    const bool toFile = o.output == Output::File || o.output == Output::Append;
    // Both "-o -" and "-a -" become StandardOutput, as does the default. For print or preview a
    // target of "-" is left alone, since there it would be the name of a queue.
    job.output = toFile && o.target == "-" ? Output::StandardOutput : o.output;
    job.target = o.target;
    job.allowControl = o.allowControl;
    job.split = o.split;  // bursting
    job.parallel = o.parallel;
    job.manifest = o.manifest;
    job.resume = o.resume;
    job.shard = o.shard;
    job.shards = o.shards;
    // The tests rely on the defaults: -j 1 without --split is refused because parallel is no
    // longer 0, whereas --shard 0/1 passes, as it selects all there is.
    if (!o.split && (o.parallel || !o.manifest.empty() || !o.resume.empty() || o.shards > 1))
        return Usage("run: -j, --manifest, --resume and --shard are for --split");
    // Descriptor 2 is standard error. In a log file the messages that overwrite one another would
    // pile up, so progress needs a terminal there.
    if (!o.quiet && IsTerminal(2)) job.progress = ProgressDisplay(o);
    job.warning = [](const std::string& warning) { Error("warning: " + warning); };

    // The handlers are in place only while the job runs and can have unfinished files. Afterwards
    // the default action returns, so a late signal does not start the cleanup.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveWorkOnSignal);
    JobResult result = RunJob(job);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    return result.ok() ? kOk : Failed(result.error, o);
}

// ---- kesta calibrate ----

// A ruler page of 136 columns and 66 lines: the tens and units of every
// column on lines 3 and 4, every line from 5 on numbered at both ends, a
// mark each 5 and 10 columns.  Drawn, a millimetre scale runs along the
// paper's top edge (over lines 1 and 2, left blank for it) and its left
// one (beside the grid, set 10 mm in).  Where the printer puts it shows the
// offset to write into printers.conf.
std::string RulerFormat() {
    constexpr int kColumns = 136, kLines = 66;
    std::string f =
        "[PRINTER_COMMANDS]\r\nFIRST_LINE_NUMBER=1\r\nPRINTER_START=27,64\r\n"
        "PRINTER_END=27,64\r\nSET_PAGE_SIZE=27,67\r\nCHANGE_PAGE=12\r\n"
        "[PAPER]\r\nPAGE_SIZE=66\r\nHEADER_BEGIN=1\r\nDETAIL_BEGIN=66\r\nFOOTER_BEGIN=66\r\n"
        "MILLIMETRE_RULER=1\r\nMARGINS(0.1mm)=0,0,0,100\r\n"
        "[OPTION]\r\nPAUSE_BETWEEN_PAGES=0\r\n[Ruler]\r\nLINES=" +
        std::to_string(kLines - 1) + "\r\n\r\n\r\n";
    std::string tens, units;
    for (int c = 1; c <= kColumns; ++c) {
        // The tens digit appears only at full tens and drops the hundreds: column 30 shows 3 over
        // 0, column 100 shows 0 over 0, and column 120 shows 2 over 0.
        tens += c % 10 == 0 ? static_cast<char>('0' + c / 10 % 10) : ' ';
        units += static_cast<char>('0' + c % 10);
    }
    f += tens + "\r\n" + units + "\r\n";
    for (int line = 5; line < kLines; ++line) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", line);
        std::string text = number;
        // Two digits, columns 3 to 134 and two digits again make up the 136 columns. The test for
        // 10 must come before the one for 5, because each multiple of 10 is one of 5 too: column
        // 15 gets '+', column 20 gets '|'.
        for (int c = 3; c <= kColumns - 2; ++c) text += c % 10 == 0 ? '|' : c % 5 == 0 ? '+' : ' ';
        f += text + number + "\r\n";
    }
    return f + "[End]\r\nLINES=1\r\nkesta calibrate: line 66\r\n";
}

int Calibrate(int argc, char** argv) {
    bool direct = false;
    std::string printer;
    for (int i = 1; i < argc; ++i) {
        // --direct may stand before or after the printer. A second name, or another word that
        // begins with '-', falls through to the usage error.
        if (std::strcmp(argv[i], "--direct") == 0)
            direct = true;
        else if (printer.empty() && argv[i][0] != '-')
            printer = argv[i];
        else
            return Usage(std::string("calibrate: unexpected ") + argv[i]);
    }
    if (printer.empty()) return Usage("calibrate needs PRINTER");
    // TMPDIR counts only when it is an absolute path; when it is unset, empty or relative the
    // folder is made in /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp") + "/kesta-calibrate-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer. The
    // range copied from the string has no terminating zero, which is why one is added.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        Error("calibrate: cannot make the folder " + pattern + ": " + std::strerror(errno));
        return kFailed;
    }
    const std::filesystem::path dir(buffer.data());
    // Its destructor removes the folder on both the failing and the successful return below. The
    // error_code form of remove_all reports trouble without throwing, which a destructor must not
    // do.
    struct Remove {
        std::filesystem::path dir;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remove{dir};
    {
        // Each stream is a temporary that is flushed and closed at the end of its statement, so
        // both files are closed before RunJob opens them.
        std::ofstream(dir / "ruler.fmt", std::ios::binary) << RulerFormat();
        std::ofstream(dir / "ruler.json", std::ios::binary)
            << "{\"header\": {\"section\": \"Ruler\", \"values\": {}},"
               " \"footer\": {\"section\": \"End\", \"values\": {}}}\n";
    }
    Job job;
    job.format = (dir / "ruler.fmt").string();
    job.data = (dir / "ruler.json").string();
    job.output = direct ? Output::Printer : Output::Print;
    job.target = printer;
    job.warning = [](const std::string& warning) { Error("warning: " + warning); };
    JobResult result = RunJob(job);
    if (!result.ok()) {
        Error("calibrate: " + result.error.message);
        return kFailed;
    }
    return kOk;
}

// The status to exit with once standard output is flushed and closed: a
// write to it that failed turns success into failure, with a message.
int CloseStandardOutput(int status) {
    // Cleared so that an error number left over from earlier work is not given as the reason. When
    // ferror alone reports the failure, from a write long past, reason stays 0 and the message
    // falls back to "a write failed".
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int reason = errno;
    // The stream is closed whether or not the flush failed, and the close supplies the reason only
    // if nothing had failed before. Standard output is gone after this, so nothing may print to it
    // later.
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        reason = errno;
    }
    if (!failed) return status;
    std::fprintf(stderr, "kesta: cannot write standard output: %s\n",
                 reason ? std::strerror(reason) : "a write failed");
    // Only a success is changed: 0 becomes 1, while a 1 or 2 from the command is kept.
    return status == 0 ? 1 : status;
}

// ---- kesta serve ----

// The print service, its own command line (serve/command.cpp).
int Serve(int argc, char** argv) { return kesta::serve::Command(argc, argv); }

}  // namespace

// Returns a status from each path and never calls exit, because CloseStandardOutput runs on the
// way out of main. The locale is set first, since even the message for a missing command needs it.
static int Main(int argc, char** argv) {
    // The character set of the terminal for messages; numbers stay in the C
    // locale, as the format file's printf formats and the data expect.
    std::setlocale(LC_CTYPE, "");
    // Whole texts to stdio in one write at the end where possible: a write
    // that fails inside a full buffer leaves no reason for the check at the
    // end to show.
    static char outBuffer[1 << 16];  // glibc takes no size without a buffer
    // setvbuf must come before the first output to the stream. The buffer is static because the
    // stream still uses it after Main has returned, when CloseStandardOutput flushes it. A
    // terminal keeps its usual buffering, so lines show up as they are printed.
    if (!isatty(1)) static_cast<void>(std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer));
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
    // --help anywhere after the command wins before that command sees its arguments, even behind
    // "--" or where an option expects a value. "kesta money -- --help" therefore prints the help.
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsageText, stdout);
            std::fputs("\n", stdout);
            std::fputs(kHelpText, stdout);
            return kOk;
        }
    // Moving the list on by one makes the command name the new argv[0], the element that
    // getopt_long and the argument loops skip.
    if (command == "run") return Run(argc - 1, argv + 1);
    if (command == "check") return Check(argc - 1, argv + 1);
    if (command == "money") return Money(argc - 1, argv + 1);
    if (command == "printers") return Printers(argc - 1, argv + 1);
    if (command == "calibrate") return Calibrate(argc - 1, argv + 1);
    if (command == "serve") return Serve(argc - 1, argv + 1);
    return Usage("unknown command " + command);
}

int main(int argc, char** argv) { return CloseStandardOutput(Main(argc, argv)); }
