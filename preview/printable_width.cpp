/*
 * Looks up the spool's printer by name and converts the paintable width of its page layout to
 * screen units, falling back to 1000 when no printer is found.
 */
#include "preview/printable_width.h"

#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>

#include "platform/device_context.h"
#include "platform/encoding.h"
#include "spool/page_spool.h"

namespace kesta {

int ScreenPrintableWidth(PageSpool& spool, DeviceContext& screen) {
    char name[100];
    GetPrinterName(spool, name);
    if (name[0] == '\0') return 1000;
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(GbkToUtf8(name)));
    if (info.isNull()) return 1000;
    QPrinter printer(info, QPrinter::HighResolution);
    // Whole millimetres, as the device reports its drawable width.
    const int mm = static_cast<int>(printer.pageLayout().paintRect(QPageLayout::Millimeter).width());
    // The cast above drops the fraction before scaling, so 203.9 mm becomes 203 and goes in as
    // 2030 tenths.
    return screen.TenthMillimetresToDevice(mm * 10, Axis::Horizontal);
}

}  // namespace kesta
