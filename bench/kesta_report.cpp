// SPDX-License-Identifier: Apache-2.0
// The inventory report written by KESTA, for the comparison script.
//
//   kesta_report N OUT            file mode: N details into the text file OUT
//   kesta_report N OUT.pdf pdf    spool mode, the run printing its pages into
//                                 the PDF file OUT.pdf (printer "pdf:OUT.pdf")
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "inventory.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s N OUT [pdf]\n", argv[0]);
        return 2;
    }
    long n = std::atol(argv[1]);
    bool pdf = argc > 3 && std::strcmp(argv[3], "pdf") == 0;
    std::string format =
        std::string(P_tmpdir) + "/kesta_report." + std::to_string(getpid()) + ".fmt";
    using namespace kesta;
    if (!bench::WriteText(format, bench::InventoryFormat(0, pdf))) return 1;
    int status = 0;
    if (!pdf) {
        bench::Inventory report(format.c_str(), argv[2], n);
        status = report.Run() ? 0 : 1;
    } else {
        std::string printer = std::string("pdf:") + argv[2];
        bench::Inventory report(format.c_str(), bench::Inventory::Printer{printer.c_str()}, n);
        status = report.Run() ? 0 : 1;
    }
    std::remove(format.c_str());
    return status;
}
