// SPDX-License-Identifier: Apache-2.0
// A client that tries the library's door to FormatPrn's private members:
// access_probe.cmake expects it to fail to compile against the installed
// header, and to compile only where the library opens that door.
#include <KESTA.h>

namespace kesta {
template <class Tag>
struct Access;
}

struct ClientTag;

template <>
struct kesta::Access<ClientTag> {
    // A report that failed would run again.
    static void ClearFailed(FormatPrn& report) { report.failed = 0; }
};

int main() { return 0; }
