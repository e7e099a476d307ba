// SPDX-License-Identifier: Apache-2.0
// A client in spool mode without Qt of its own: the report is recorded page
// by page and printed through the library's Qt module to the printer given.
// With PREVIEW=1 in the format file, the preview opens first (on a display)
// and prints from its Print item.
//
//   kesta_spool_pdf FORMAT_FILE PRINTER
//
// PRINTER is a CUPS queue or pdf:FILE.
#include <KESTA.h>

#include <cstdio>

class PriceList : public FormatPrn {
public:
    PriceList(const char* format, const char* printer) : FormatPrn(format, printer) {}

protected:
    int PrintHeader(int page) override {
        KST_Begin("Header");
        KST_Int("Page") = page;
        return KST_Commit();
    }
    int PrintDetail() override {
        for (int i = 1; i <= 40; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Article %03d", i);
            KST_Begin("Detail");
            KST_String("Name") = name;
            KST_Double("Price") = i * 2.5;
            if (!KST_Commit()) return 0;
        }
        return 1;
    }
    int PrintFooter(int page, int) override {
        KST_Begin("Footer");
        KST_Int("Page") = page;
        return KST_Commit();
    }
};

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FORMAT_FILE PRINTER\n", argv[0]);
        return 2;
    }
    PriceList report(argv[1], argv[2]);
    if (!report.Run()) {
        std::fprintf(stderr, "kesta_spool_pdf: the report was not printed\n");
        return 1;
    }
    return 0;
}
