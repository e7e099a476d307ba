// Line sinks and printer-code helpers shared by the run and section rendering.
#ifndef KESTA_REPORT_LINE_OUTPUT_H
#define KESTA_REPORT_LINE_OUTPUT_H

namespace kesta {

class OutputFile;

// Longest code value accepted, and most codes in one sequence.
inline constexpr int kMaxCodeValue = 99;
inline constexpr int kMaxCodes = 32;
// Longest text PrintString sends to a printer queue.
inline constexpr int kMaxPrinterLine = 200;

// Writes text and, when addNewLine is set, CR LF; 0 unless every byte was written.
int WriteFileLine(const char* text, OutputFile* file, int addNewLine);

// "27,65" into the bytes 27, 65 and a terminating 0 in out (outSize bytes,
// at least kMaxCodes + 2).  Each field's decimal value keeps its low byte; an
// empty field gives 0, which ends the sequence.
void ParseByteCodes(const char* codes, char* out, int outSize);

}  // namespace kesta

#endif
