// SPDX-License-Identifier: Apache-2.0
// A Qt Widgets program built against the installed library: inside the
// client's own QApplication the library's Qt module shows the wait cursor
// while the report runs, puts it back, and prints the spool to a PDF file.
#include <KESTA.h>

#include <QApplication>
#include <QCursor>

#include <cstdio>
#include <cstring>

namespace {

bool WaitCursorShown() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::WaitCursor;
}

class Client : public FormatPrn {
public:
    Client(char* format, char* printer) : FormatPrn(format, printer) {}
    bool cursorSeen = false;

protected:
    int PrintHeader(int) override { return 1; }
    int PrintFooter(int, int) override { return 1; }
    int PrintDetail() override {
        cursorSeen = WaitCursorShown();
        KST_Begin("Line");
        KST_Int("N") = 7;
        return KST_Commit();
    }
};

}  // namespace

// qt_client FORMAT PDF
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    QApplication app(argc, argv);
    char printer[4096];
    std::snprintf(printer, sizeof printer, "pdf:%s", argv[2]);
    Client client(argv[1], printer);
    if (!client.Run()) return 1;
    if (!client.cursorSeen) {
        std::fputs("qt_client: no wait cursor while the report ran\n", stderr);
        return 3;
    }
    if (QGuiApplication::overrideCursor() != nullptr) {
        std::fputs("qt_client: the wait cursor stayed\n", stderr);
        return 4;
    }
    return 0;
}
