// SPDX-License-Identifier: Apache-2.0
// A client in UTF-8 of a UTF-8 format file, and the same client in GBK of
// the file's GBK twin: the installed library prints the same bytes.
#include <KESTA.h>
#include <kesta_error.h>

#include <cstdio>
#include <cstring>

class Ledger : public FormatPrn {
public:
    Ledger(const char* format, const char* out, bool utf8)
        : FormatPrn(format, out, 0), utf8(utf8) {}

protected:
    int PrintHeader(int) override { return 1; }
    int PrintFooter(int, int) override { return 1; }
    int PrintDetail() override {
        // 明细, 品名 and 螺丝钉子 (cut to 螺丝钉 by its GBK bytes).
        KST_Begin(utf8 ? "明细" : "\xc3\xf7\xcf\xb8");
        KST_String(utf8 ? "品名" : "\xc6\xb7\xc3\xfb") =
            utf8 ? "螺丝钉子" : "\xc2\xdd\xcb\xbf\xb6\xa4\xd7\xd3";
        return KST_Commit();
    }

private:
    bool utf8;
};

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    Ledger ledger(argv[1], argv[2], std::strcmp(argv[3], "utf8") == 0);
    if (ledger.Run()) return 0;
    std::fprintf(stderr, "utf8_client: %s\n", kesta::LastErrorString());
    return 1;
}
