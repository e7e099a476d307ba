// SPDX-License-Identifier: Apache-2.0
// A client outside the tree, built against the installed library.
#include <KESTA.h>
#include <kesta_error.h>
#include <kesta_money.h>

#include <cstdio>
#include <cstring>

class Client : public FormatPrn {
public:
    Client(char* format, char* out) : FormatPrn(format, out, 0) {}

protected:
    int PrintHeader(int) override { return 1; }
    int PrintFooter(int, int) override { return 1; }
    int PrintDetail() override {
        KST_Begin("Line");
        KST_Int("N") = 7;
        return KST_Commit();
    }
};

// A report written to a file needs no Qt; the library keeps it out of the
// process (its drawing part is a module of its own).
bool QtMapped() {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps) != nullptr)
        found =
            std::strstr(line, "libQt6") != nullptr || std::strstr(line, "libkesta-qt") != nullptr;
    std::fclose(maps);
    return found;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    Client client(argv[1], argv[2]);
    if (!client.Run()) return 1;
    // kesta_money.h is installed and its functions exported.
    char words[kesta::kMoneyWordsSize];
    if (kesta::AmountWordsOfDecimal("100.05", kesta::MoneyStyle::Cheque, kesta::WordsEncoding::Utf8,
                                    words, sizeof words) != kesta::WordsResult::Ok ||
        std::strcmp(words,
                    "\xe5\xa3\xb9\xe4\xbd\xb0\xe5\x9c\x86\xe9\x9b\xb6\xe4\xbc\x8d\xe5\x88\x86") !=
            0) {
        std::fputs("client: the cheque words of 100.05 are wrong\n", stderr);
        return 4;
    }
    if (QtMapped()) {
        std::fputs("client: a report to a file mapped Qt\n", stderr);
        return 3;
    }
    // A format file that is not there: the installed header says why.
    char missing[] = "/nonexistent/kesta-client.fmt";
    Client failed(missing, argv[2]);
    if (failed.Run() != 0 || kesta::LastError() != kesta::ErrorCode::FormatFile ||
        std::strcmp(kesta::LastErrorPath(), missing) != 0) {
        std::fprintf(stderr, "client: no last error for a missing format file (%d: %s)\n",
                     static_cast<int>(kesta::LastError()), kesta::LastErrorString());
        return 4;
    }
    return 0;
}
