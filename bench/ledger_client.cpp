// SPDX-License-Identifier: Apache-2.0
// The cash ledger of examples/ledger as a C++ client of the library would
// write it: its own reading of the CSV (quotes, one iconv call a row), the
// values bound by name, sums in cents.  The same bytes as `kesta run` of the
// example's format file with the CSV as its body.
//
//   kesta_ledger_client FORMAT_FILE LEDGER.csv OUT.txt
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "KESTA.h"

namespace {

// 日期, 凭证, 摘要, 借方, 贷方 and the sections, in GBK.
const char* const kNames[5] = {"\xC8\xD5\xC6\xDA", "\xC6\xBE\xD6\xA4", "\xD5\xAA\xD2\xAA",
                               "\xBD\xE8\xB7\xBD", "\xB4\xFB\xB7\xBD"};
const char* const kHeader = "\xD5\xCB\xD2\xB3\xCC\xA7\xCD\xB7";     // 账页抬头
const char* const kEntry = "\xB7\xD6\xC2\xBC";                      // 分录
const char* const kFooter = "\xD5\xCB\xD2\xB3\xBD\xE1\xCE\xB2";     // 账页结尾
const char* const kPageDebit = "\xB1\xBE\xD2\xB3\xBD\xE8\xB7\xBD";  // 本页借方
const char* const kPageCredit = "\xB1\xBE\xD2\xB3\xB4\xFB\xB7\xBD";
const char* const kDebit = "\xC0\xDB\xBC\xC6\xBD\xE8\xB7\xBD";  // 累计借方
const char* const kCredit = "\xC0\xDB\xBC\xC6\xB4\xFB\xB7\xBD";

// Turns decimal text into whole cents without floating point, so long sums pick up no rounding
// error. The fraction is padded with zeros and cut to two digits: "12.5" gives "500", then "50",
// so 1250; a third decimal is dropped, not rounded.
long long Cents(const std::string& text) {
    size_t point = text.find('.');
    long long whole = std::atoll(text.substr(0, point).c_str());
    long long fraction = 0;
    if (point != std::string::npos)
        fraction = std::atoll((text.substr(point + 1) + "00").substr(0, 2).c_str());
    // The fraction takes the sign of the whole part. "-0.05" has a whole part of 0, so only the
    // leading '-' shows that the result is -5.
    return whole < 0 || text[0] == '-' ? whole * 100 - fraction : whole * 100 + fraction;
}

// Keeps two pairs of sums in cents: one restarts with each footer, the other runs through the
// whole report.
class Ledger : public FormatPrn {
public:
    Ledger(const char* format, const char* output, const char* csv)
        : FormatPrn(format, output, 0), in(csv, std::ios::binary) {
        cd = iconv_open("GBK", "UTF-8");
    }
    ~Ledger() { iconv_close(cd); }

protected:
    int PrintHeader(int) override {
        KST_Begin(kHeader);
        return KST_Commit();
    }
    int PrintDetail() override {
        std::string line;
        std::getline(in, line);  // the header row
        std::vector<std::string> fields;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The row can be converted before it is split because the second byte of a GBK
            // character is 0x40 or higher and so is never mistaken for a comma or a quote.
            std::string gbk = ToGbk(line);
            Split(gbk, fields);
            if (fields.size() != 5) return 0;
            KST_Begin(kEntry);
            for (int i = 0; i < 3; ++i) KST_String(kNames[i]) = fields[i].c_str();
            KST_Double(kNames[3]) = std::atof(fields[3].c_str());
            KST_Double(kNames[4]) = std::atof(fields[4].c_str());
            if (!KST_Commit()) return 0;
            // Added after the commit, so a footer printed in the course of it would not count this
            // row.
            long long d = Cents(fields[3]), c = Cents(fields[4]);
            pageDebit += d;
            pageCredit += c;
            debit += d;
            credit += c;
        }
        return 1;
    }
    int PrintFooter(int, int) override {
        KST_Begin(kFooter);
        KST_Double(kPageDebit) = static_cast<double>(pageDebit) / 100;
        KST_Double(kPageCredit) = static_cast<double>(pageCredit) / 100;
        KST_Double(kDebit) = static_cast<double>(debit) / 100;
        KST_Double(kCredit) = static_cast<double>(credit) / 100;
        // Only the page sums restart, once their values are bound; debit and credit carry on to
        // the next page.
        pageDebit = pageCredit = 0;
        return KST_Commit();
    }

private:
    std::string ToGbk(std::string& utf8) {
        // Large enough for a whole row: a character that GBK stores in two bytes takes at least
        // two in UTF-8.
        std::string out(utf8.size() + 1, '\0');
        char* from = utf8.data();
        char* to = out.data();
        size_t inLeft = utf8.size(), outLeft = out.size();
        iconv(cd, &from, &inLeft, &to, &outLeft);
        // outLeft is the space iconv left unused, so this trims the string to the bytes written.
        out.resize(out.size() - outLeft);
        return out;
    }
    // Yields at least one field, even for an empty line, which PrintDetail then rejects by its
    // count. The row "a ""b"", c",5 gives two fields: a "b", c and 5.
    static void Split(const std::string& line, std::vector<std::string>& fields) {
        fields.assign(1, std::string());
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            // Tested before the single quote, or a doubled quote would toggle quoted twice and be
            // lost from the text.
            if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
    }

    std::ifstream in;
    iconv_t cd;
    long long pageDebit = 0, pageCredit = 0, debit = 0, credit = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FORMAT_FILE LEDGER.csv OUT.txt\n", argv[0]);
        return 2;
    }
    // The constructor takes the output before the CSV, the reverse of the command line.
    Ledger report(argv[1], argv[3], argv[2]);
    return report.Run() ? 0 : 1;
}
