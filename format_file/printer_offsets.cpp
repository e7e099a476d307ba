// SPDX-License-Identifier: Apache-2.0
#include "format_file/printer_offsets.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kesta {

namespace {

// The carriage return is among the trimmed characters so that a file with CRLF line ends reads the
// same. Text of blanks alone gives an empty string.
std::string Trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Takes a sign, unlike Length in page_setup.cpp, and wants the whole text to be the number: "15mm"
// is refused. Empty text is refused first because strtol would make it a 0.
bool Number(const std::string& text, int bound, int* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -bound || v > bound) return false;
    *out = static_cast<int>(v);
    return true;
}

// Appends one file's sections and problems to the table. A file that cannot be opened adds
// neither.
void ReadFile(const std::string& path, PrinterOffsetTable& table) {
    std::ifstream in(path);
    if (!in) return;
    // Entries of this file, not of one read before, take the keys below.
    const std::size_t first = table.entries.size();
    std::string raw;
    // Blank and comment lines are counted too, so the number is the line's place in the file.
    for (int number = 1; std::getline(in, raw); ++number) {
        const std::string line = Trimmed(raw);
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = Trimmed(line.substr(1, line.size() - 2));
            if (name.empty()) {
                table.problems.push_back(where + "a section without a printer name");
                continue;
            }
            // A name given twice makes two entries; keys go to the latest one, while the lookup
            // returns the first.
            table.entries.push_back({name, {}, path, number});
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            table.problems.push_back(where + "neither [PRINTER] nor KEY=VALUE; passed over");
            continue;
        }
        // Without this test, back() below would change the last printer of the file read before,
        // or reach into an empty vector.
        if (table.entries.size() == first) {
            table.problems.push_back(where + "a key before any [PRINTER]; passed over");
            continue;
        }
        const std::string key = Trimmed(line.substr(0, eq));
        const std::string value = Trimmed(line.substr(eq + 1));
        PrinterOffsets& o = table.entries.back().offsets;
        int* target = nullptr;
        // The bound also tells the two kinds of offset apart: cells, derived from it below,
        // decides whether a negative number is allowed.
        int bound = kOffsetTenthsMax;
        if (key == "X_OFFSET(0.1mm)")
            target = &o.x;
        else if (key == "Y_OFFSET(0.1mm)")
            target = &o.y;
        else if (key == "COLUMN_OFFSET")
            target = &o.columns, bound = kOffsetCellsMax;
        else if (key == "LINE_OFFSET")
            target = &o.lines, bound = kOffsetCellsMax;
        if (target == nullptr) {
            table.problems.push_back(where + "unknown key " + key + "; passed over");
            continue;
        }
        int v = 0;
        // Blanks and line feeds cannot be taken back: those offsets are 0 or more.
        const bool cells = bound == kOffsetCellsMax;
        // Y_OFFSET(0.1mm)=-10 passes; LINE_OFFSET=-1 and X_OFFSET(0.1mm)=1001 are noted as
        // problems and leave the offset as it was.
        if (!Number(value, bound, &v) || (cells && v < 0)) {
            table.problems.push_back(where + key + "=" + value + " is not a whole number from " +
                                     (cells ? "0" : std::to_string(-bound)) + " to " +
                                     std::to_string(bound) + "; passed over");
            continue;
        }
        *target = v;
    }
}

}  // namespace

// A variable that is unset or not an absolute path is passed over; with neither usable, only the
// system's file is listed.
std::vector<std::string> PrinterOffsetFiles() {
    std::vector<std::string> files;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config != nullptr && config[0] == '/')
        files.push_back(std::string(config) + "/kesta/printers.conf");
    else if (home != nullptr && home[0] == '/')
        files.push_back(std::string(home) + "/.config/kesta/printers.conf");
    files.push_back("/etc/kesta/printers.conf");
    return files;
}

// The order of files is kept in the entries, and FindPrinterOffsets relies on it.
PrinterOffsetTable ReadPrinterOffsets(const std::vector<std::string>& files) {
    PrinterOffsetTable table;
    for (const std::string& f : files) ReadFile(f, table);
    return table;
}

PrinterOffsetTable ReadPrinterOffsets() { return ReadPrinterOffsets(PrinterOffsetFiles()); }

// The result points into the table, so it is good only while the table lives and its entries stay
// unchanged.
const PrinterOffsetEntry* FindPrinterOffsets(const PrinterOffsetTable& table,
                                             const std::string& printer) {
    // A pattern such as * would match an empty name.
    if (printer.empty()) return nullptr;
    // The user's file first: an entry there for the printer hides the system's.
    const PrinterOffsetEntry* pattern = nullptr;
    std::string patternFile;
    for (const PrinterOffsetEntry& e : table.entries) {
        // After a pattern has matched, the search goes on for an exact name, but only to the end
        // of the same file. With [pdf:*] before [pdf:a] in the user's file, pdf:a gets its own
        // section; if [pdf:a] stands only in the system's file, the pattern wins.
        if (pattern != nullptr && e.file != patternFile) break;
        if (e.name == printer) return &e;
        if (pattern == nullptr && fnmatch(e.name.c_str(), printer.c_str(), 0) == 0) {
            pattern = &e;
            patternFile = e.file;
        }
    }
    return pattern;
}

// Reads the files anew at each call, so an edit counts from the next call. The offsets are
// returned as a copy because the table ends with the function.
PrinterOffsets OffsetsForPrinter(const std::string& printer) {
    const PrinterOffsetTable table = ReadPrinterOffsets();
    const PrinterOffsetEntry* e = FindPrinterOffsets(table, printer);
    return e != nullptr ? e->offsets : PrinterOffsets{};
}

}  // namespace kesta
