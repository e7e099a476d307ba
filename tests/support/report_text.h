// SPDX-License-Identifier: Apache-2.0
// Text as a report writes it and as format files write their values, for
// the tests to build what they expect.
#ifndef KESTA_TEST_REPORT_TEXT_H
#define KESTA_TEST_REPORT_TEXT_H

#include <string>
#include <vector>

namespace kesta::test {

// Lines as a report file holds them: each text, then CR LF.
std::string Lines(const std::vector<std::string>& lines);
// n empty lines, as a report fills a page.
std::string Blank(int n);
// The amount in capital money words as the library writes them (GBK).
std::string Words(double amount);
// n printer codes, all the one given, as a format file lists them: "27,27,27".
std::string Codes(int n, const char* code);

}  // namespace kesta::test

#endif
