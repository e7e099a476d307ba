// SPDX-License-Identifier: Apache-2.0
// What poppler's pdfinfo and pdftotext read from a PDF file, and other
// programs the tests run.
#ifndef KESTA_TEST_PDF_TOOLS_H
#define KESTA_TEST_PDF_TOOLS_H

#include <string>
#include <vector>

namespace kesta::test {

struct PdfInfo {
    bool read = false;  // pdfinfo ran and knew the file
    int pages = 0;
    double widthPt = 0;
    double heightPt = 0;
    std::string title;
};

PdfInfo ReadPdfInfo(const std::string& path);
// The text of pages first to last (0: from the first, to the last), UTF-8.
std::string PdfText(const std::string& path, int first = 0, int last = 0);
// text without blanks and line ends: glyphs placed cell by cell come back
// with spaces where the extractor saw gaps.
std::string Squeezed(const std::string& text);

// Runs a program with its arguments (no shell); true when it ran and exited
// with 0.  What it wrote on standard output goes to *output.
bool RunProgram(std::vector<std::string> args, std::string* output = nullptr);

inline constexpr double kPointsPerMm = 72 / 25.4;

}  // namespace kesta::test

#endif
