// The inventory report written by KESTA, for the comparison script.
//
//   kesta_report N OUT            file mode: N details into the text file OUT
//   kesta_report N OUT.pdf pdf    spool mode, every page drawn into a PDF
//
// Prints the pages drawn per second of the PDF drawing alone on stderr.
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "inventory.h"
#include "platform/qt/qt_device_context.h"
#include "spool/page_spool.h"
#include "spool/renderer.h"

namespace kesta {
struct BenchTag;
template <>
struct Access<BenchTag> {
    static PageSpool* spool(FormatPrn& r) { return r.spool.get(); }
};
}  // namespace kesta

using namespace kesta;

namespace {

int DrawPdf(PageSpool& spool, const char* out) {
    QPdfWriter writer(QString::fromLocal8Bit(out));
    writer.setResolution(600);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    int pages = CountPages(spool);
    auto start = std::chrono::steady_clock::now();
    for (int page = 1; page <= pages; ++page) {
        if (page > 1) writer.newPage();
        QtDeviceContext dc(painter);
        RenderPage(dc, 0, 0, spool, page, 1.0);
    }
    painter.end();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "kesta_report: %d pages drawn in %.3f s (%.0f pages/s)\n", pages,
                 seconds, pages / seconds);
    return pages > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s N OUT [pdf]\n", argv[0]);
        return 2;
    }
    long n = std::atol(argv[1]);
    bool pdf = argc > 3 && std::strcmp(argv[3], "pdf") == 0;
    std::string format = std::string(P_tmpdir) + "/kesta_report." + std::to_string(getpid()) + ".fmt";
    if (!bench::WriteText(format, bench::InventoryFormat(0, pdf))) return 1;
    int status = 0;
    if (!pdf) {
        bench::Inventory report(format.c_str(), argv[2], n);
        status = report.Run() ? 0 : 1;
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        QGuiApplication app(qtArgc, argv);
        bench::Inventory report(format.c_str(), n);
        report.Run();  // graphics printing of the run itself is not measured
        PageSpool* spool = Access<BenchTag>::spool(report);
        status = spool ? DrawPdf(*spool, argv[2]) : 1;
    }
    std::remove(format.c_str());
    return status;
}
