// SPDX-License-Identifier: Apache-2.0
// A client outside the tree, built against the installed library.
#include <KESTA.h>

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
    if (QtMapped()) {
        std::fputs("client: a report to a file mapped Qt\n", stderr);
        return 3;
    }
    return 0;
}
