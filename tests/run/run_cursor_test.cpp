// SPDX-License-Identifier: Apache-2.0
// The wait cursor of a run while a QApplication runs (offscreen).  Without
// one nothing is shown: every other run test runs so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>

#include <vector>

#include "report_access.h"
#include "test_support.h"

namespace kesta::test {
namespace {

// The shape of the cursor the application shows; ArrowCursor without one.
Qt::CursorShape Shape() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::ArrowCursor;
}

TEST(RunCursor, WaitCursorWhileTheReportRunsThenTheOneBefore) {
    int argc = 1;
    char name[] = "run_cursor_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    RecordingPrompter prompter;
    TempDir dir;
    WriteFile(dir / "r.fmt",
              FormatText({"[PRINTER_COMMANDS]", "FIRST_LINE_NUMBER=1", "CHANGE_PAGE=12", "[PAPER]",
                          "PAGE_SIZE=10", "HEADER_BEGIN=1", "DETAIL_BEGIN=2", "FOOTER_BEGIN=9",
                          "[OPTION]", "PAUSE_BETWEEN_PAGES=0"}));
    // The client's own cursor before the run, and a run that completes and
    // one that stops in its body.
    QGuiApplication::setOverrideCursor(Qt::CrossCursor);
    for (int body : {1, 0}) {
        SCOPED_TRACE(body);
        HookReport r((dir / "r.fmt").c_str(), (dir / "out.txt").c_str(), 0);
        std::vector<Qt::CursorShape> during;
        r.header = [&during](HookReport&, int) {
            during.push_back(Shape());
            return 1;
        };
        r.detail = [&during, body](HookReport&) {
            during.push_back(Shape());
            return body;
        };
        EXPECT_EQ(r.Run(), body);
        EXPECT_EQ(during, (std::vector<Qt::CursorShape>{Qt::WaitCursor, Qt::WaitCursor}));
        EXPECT_EQ(Shape(), Qt::CrossCursor);
    }
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(prompter.shown.empty());
}

}  // namespace
}  // namespace kesta::test
