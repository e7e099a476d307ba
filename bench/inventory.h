// SPDX-License-Identifier: Apache-2.0
// The inventory report of the side-by-side comparison, as a KESTA client:
// 66-line pages, a header line, 55 details a page, a footer line.
#ifndef KESTA_BENCH_INVENTORY_H
#define KESTA_BENCH_INVENTORY_H

#include <cstdio>
#include <string>

#include "KESTA.h"

namespace kesta::bench {

// The format file text (CR LF lines).  padding bytes of other sections stand
// before the report's own sections, to show that lookups do not depend on
// where a section stands.  spool selects spool mode in place of direct output.
inline std::string InventoryFormat(int padding, bool spool) {
    std::string f;
    auto line = [&f](const std::string& text) { f += text + "\r\n"; };
    line("[PRINTER_COMMANDS]");
    line("FIRST_LINE_NUMBER=1");
    line("CHANGE_PAGE=12");
    line("[PAPER]");
    line("PAGE_SIZE=66");
    line("HEADER_BEGIN=1");
    line("DETAIL_BEGIN=5");
    line("FOOTER_BEGIN=60");
    line("[OPTION]");
    line("PAUSE_BETWEEN_PAGES=0");
    line(spool ? "DIRECT_TO_PRINTER=0" : "DIRECT_TO_PRINTER=1");
    line("PREVIEW=0");
    line("[FONT]");
    line("FACE=Courier");
    line("HEIGHT=10");
    line("WIDTH=5");
    for (int n = 0; static_cast<int>(f.size()) < padding; ++n) {
        line("[Filler" + std::to_string(n) + "]");
        line("VALUE=%-20s");
        line("LINES=2");
        line("filler text of a section the report never uses @(VALUE)");
        line("----------------------------------------------------------");
    }
    line("[Header]");
    line("PAGE=%6d");
    line("LINES=1");
    line("INVENTORY REPORT             PAGE @(PAGE)");
    line("[Detail]");
    line("NAME=%-20s");
    line("QTY=%8d");
    line("AMOUNT=%12.2f");
    line("LINES=1");
    line("@(NAME)@(QTY)@(AMOUNT)");
    line("[Footer]");
    line("PAGE=%6d");
    line("LINES=1");
    line("END OF PAGE                       @(PAGE)");
    return f;
}

inline bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

class Inventory : public FormatPrn {
public:
    Inventory(const char* format, const char* output, long count)
        : FormatPrn(format, output, 0), count(count) {}
    // Spool mode (the format file selects it), printed on printer at the end
    // of the run ("pdf:PATH" writes a PDF file).
    struct Printer {
        const char* name;
    };
    Inventory(const char* format, Printer printer, long count)
        : FormatPrn(format, printer.name), count(count) {}

protected:
    int PrintHeader(int page) override {
        KST_Begin("Header");
        KST_Int("PAGE") = page;
        return KST_Commit();
    }
    int PrintDetail() override {
        char name[24];
        for (long i = 1; i <= count; ++i) {
            std::snprintf(name, sizeof name, "ITEM-%07ld", i);
            if (!CommitDetail(i, name)) return 0;
        }
        return 1;
    }
    // The detail line of item i.
    int CommitDetail(long i, const char* name) {
        KST_Begin("Detail");
        KST_String("NAME") = name;
        KST_Long("QTY") = (i * 7) % 10000;
        KST_Double("AMOUNT") = static_cast<double>((i * 12345) % 10000000) / 100.0;
        return KST_Commit();
    }
    int PrintFooter(int page, int) override {
        KST_Begin("Footer");
        KST_Int("PAGE") = page;
        return KST_Commit();
    }

private:
    long count;
};

}  // namespace kesta::bench

#endif
