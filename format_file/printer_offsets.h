// SPDX-License-Identifier: Apache-2.0
// Per-printer offsets: how far a printer feeds its paper away from where the
// report means it, corrected for every report sent to it.  Read from the
// user's $XDG_CONFIG_HOME/kesta/printers.conf (~/.config/kesta/...), then
// the system's /etc/kesta/printers.conf; a printer the user's file names
// takes its entry from there only.  The file:
//
//   # the office laser feeds 1.5 mm to the right and 1 mm low
//   [Office]
//   X_OFFSET(0.1mm)=15
//   Y_OFFSET(0.1mm)=-10
//   [pdf:*]             names are matched as shell patterns (fnmatch)
//   COLUMN_OFFSET=2     direct mode: blanks before every line
//   LINE_OFFSET=1       direct mode: line feeds at the top of every page
//
// The first section whose name is the printer's wins, else the first whose
// pattern matches it.
#ifndef KESTA_FORMAT_FILE_PRINTER_OFFSETS_H
#define KESTA_FORMAT_FILE_PRINTER_OFFSETS_H

#include <string>
#include <vector>

namespace kesta {

struct PrinterOffsets {
    int x = 0;        // tenths of a millimetre to the right, graphics output
    int y = 0;        // tenths of a millimetre down
    int columns = 0;  // direct mode: blanks before every line
    int lines = 0;    // direct mode: line feeds at the top of every page
    bool operator==(const PrinterOffsets&) const = default;
};

// Bounds of what a printer may be out by: 10 cm, and 200 blanks or lines.
inline constexpr int kOffsetTenthsMax = 1000;
inline constexpr int kOffsetCellsMax = 200;

struct PrinterOffsetEntry {
    std::string name;  // the section's name: a printer's, or a pattern
    PrinterOffsets offsets;
    std::string file;  // where it stands, for a display
    int line = 0;
};

struct PrinterOffsetTable {
    std::vector<PrinterOffsetEntry> entries;  // the user's file first
    // "FILE:LINE: what is wrong" for each line passed over.
    std::vector<std::string> problems;
};

// The files in the order they are read; a missing one is none.
std::vector<std::string> PrinterOffsetFiles();
// Reads them (or the files given, for tests and the display).
PrinterOffsetTable ReadPrinterOffsets(const std::vector<std::string>& files);
PrinterOffsetTable ReadPrinterOffsets();
// The printer's entry of the table; null when none fits it.
const PrinterOffsetEntry* FindPrinterOffsets(const PrinterOffsetTable& table,
                                             const std::string& printer);
// The offsets for the printer from the files; all 0 when none fits.
PrinterOffsets OffsetsForPrinter(const std::string& printer);

}  // namespace kesta

#endif
