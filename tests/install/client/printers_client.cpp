// SPDX-License-Identifier: Apache-2.0
// A front end's printer choice from the installed kesta_printers.h: the
// printers, the default, the server.
#include <kesta_printers.h>

#include <cstdio>

int main() {
    kesta::PrinterList list = kesta::ListPrinters();
    std::printf("server %s reached %d printers %zu default %s\n", kesta::PrintServerName().c_str(),
                list.serverReached ? 1 : 0, list.printers.size(), kesta::DefaultPrinter().c_str());
    return 0;
}
