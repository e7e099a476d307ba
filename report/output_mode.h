// SPDX-License-Identifier: Apache-2.0
// Where a report's lines go, decided at construction by directToPrinter and
// toFile; the run and the line output ask this, not the two fields.
#ifndef KESTA_REPORT_OUTPUT_MODE_H
#define KESTA_REPORT_OUTPUT_MODE_H

namespace kesta {

enum class OutputMode {
    File,    // text lines into the output file
    Direct,  // raw bytes to the printer queue
    Spool,   // records into the page spool, then the preview or a print
    // Meant: a DIRECT_TO_PRINTER other than 0 and 1 spools the pages and still
    // opens the printer queue around them, sending it an empty document
    // "KESTA" after the start, line-height and page-length codes are read.
    SpoolAndQueue,
};

constexpr OutputMode ModeOf(int directToPrinter, int toFile) {
    if (toFile) return OutputMode::File;  // directToPrinter is forced to 1 there
    if (directToPrinter == 1) return OutputMode::Direct;
    return directToPrinter == 0 ? OutputMode::Spool : OutputMode::SpoolAndQueue;
}

// Lines and printer codes are written as bytes (to the queue or the file)
// rather than recorded in the spool.
constexpr bool WritesBytes(OutputMode m) {
    return m == OutputMode::File || m == OutputMode::Direct;
}
constexpr bool Spools(OutputMode m) { return !WritesBytes(m); }
constexpr bool OpensQueue(OutputMode m) {
    return m == OutputMode::Direct || m == OutputMode::SpoolAndQueue;
}

}  // namespace kesta

#endif
