// SPDX-License-Identifier: Apache-2.0
#include "report_text.h"

#include <KESTA.h>

namespace kesta::test {

// Builds expected text by concatenation; blank rows come from Lines, so they carry the same CR LF.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string Blank(int n) { return Lines(std::vector<std::string>(static_cast<std::size_t>(n))); }

std::string Words(double amount) {
    char out[128];
    convertPrint(amount, out);
    return out;
}

std::string Codes(int n, const char* code) {
    std::string text;
    // A comma goes before each code but the first, so n = 0 gives empty text.
    for (int i = 0; i < n; ++i) text += std::string(i ? "," : "") + code;
    return text;
}

}  // namespace kesta::test
