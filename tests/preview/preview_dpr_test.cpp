// SPDX-License-Identifier: Apache-2.0
// The preview on a screen of device pixel ratio 2 (Qt's scale factor, set
// before the application starts): the page is drawn at the screen's pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <cstdlib>

#include "preview/preview_dlg.h"
#include "preview_jobs.h"
#include "qt_environment.h"
#include "spool/spool_pages.h"

namespace kesta::test {
namespace {

class ScaledApplication : public QtEnvironment {
public:
    void SetUp() override {
        setenv("QT_SCALE_FACTOR", "2", 1);
        QtEnvironment::SetUp();
    }
};

[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new ScaledApplication);

// Rows of screen pixels at column x that are dark, from y0 to y1.
int DarkRows(const QImage& image, int x, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        if (qGray(image.pixel(x, y)) < 128) ++n;
    return n;
}

TEST(PreviewAtPixelRatio2, PageIsDrawnAtTheScreensPixels) {
    JobHeader h;
    h.printer = kNoPrinter;
    h.pageLen = 11;
    h.lineHeight = 1042;  // 100 logical pixels a row
    h.fontHeight = 600;
    h.fontWidth = 300;
    // A rule of width 0, the thinnest line: one pixel of the screen.
    auto spool = RecordJob(h, {{"-,3,0,1,20", "T,5,Kesta"}});
    SpoolPages pages(*spool);
    qt::PreviewDlg dlg;
    dlg.SetPages(&pages);
    dlg.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(dlg.devicePixelRatioF(), 2.0);
    const qt::PageWnd& view = dlg.PageView();
    ASSERT_EQ(view.size(), QSize(1344, 1100));
    ASSERT_NE(view.Bitmap(), nullptr);
    EXPECT_EQ(view.Bitmap()->devicePixelRatio(), 2.0);
    EXPECT_EQ(view.Bitmap()->size(), QSize(2688, 2200));

    // On the screen: the rule through the middle of row 3 is one screen
    // pixel, not a logical pixel blown up to two.
    const QImage shown = const_cast<qt::PageWnd&>(view).grab().toImage();
    ASSERT_EQ(shown.size(), QSize(2688, 2200));
    EXPECT_EQ(DarkRows(shown, 600, 480, 520), 1);
}

}  // namespace
}  // namespace kesta::test
