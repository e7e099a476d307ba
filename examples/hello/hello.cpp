// SPDX-License-Identifier: Apache-2.0
// The smallest client: a two-page stock list written to a text file.
//
//   kesta_hello FORMAT_FILE OUTPUT_FILE
#include <KESTA.h>

#include <cstdio>

// Run drives the report through these overrides, and each record is opened with KST_Begin, filled
// field by field and closed with KST_Commit, whose zero result is handed back as failure.
class StockList : public FormatPrn {
public:
    // The spool-mode examples leave out the third argument; here 0 is passed along with an output
    // file path.
    StockList(const char* format, const char* output) : FormatPrn(format, output, 0) {}

protected:
    int PrintHeader(int page) override {
        KST_Begin("Header");
        KST_Int("Page") = page;
        return KST_Commit();
    }
    int PrintDetail() override {
        for (int i = 1; i <= 80; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "ITEM-%05d", i);
            KST_Begin("Detail");
            KST_String("Name") = name;
            // Row 80 gives 560; the modulo would first wrap at i = 143, where 1001 becomes 1.
            KST_Long("Quantity") = (i * 7L) % 1000;
            KST_Double("Amount") = i * 12.345;
            // A failed commit abandons the remaining rows.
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
        std::fprintf(stderr, "usage: %s FORMAT_FILE OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    StockList report(argv[1], argv[2]);
    // A failed run exits with 1, distinct from 2 for wrong arguments.
    if (!report.Run()) {
        std::fprintf(stderr, "kesta_hello: the report was not written\n");
        return 1;
    }
    std::printf("report written to %s\n", argv[2]);
    return 0;
}
