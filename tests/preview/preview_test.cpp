// SPDX-License-Identifier: Apache-2.0
// The preview on real Qt widgets (offscreen): menu, caption, page moves,
// zoom, scrolling in 16-pixel units, keyboard, closing, rendering and
// ShowPreview itself.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_context.h"
#include "preview/preview_dlg.h"
#include "preview/preview_strings.h"
#include "preview_jobs.h"
#include "when_modal.h"
#include "report_access.h"
#include "format_file/page_setup.h"
#include "spool/page_spool.h"
#include "support/pdf_tools.h"
#include "spool/spool_pages.h"

// Drives the preview dialog on real Qt widgets and checks what it shows, how it scrolls, zooms,
// turns pages and closes, and what ShowPreview returns. The fixture records a job, wraps it in
// SpoolPages, hands that to a PreviewDlg and shows it; keys, menu commands or direct handler calls
// then act on it, and the tests compare the dialog's fields, the view's position and the count of
// renders. Modal dialogs are handled by callbacks installed before the call that blocks. Cases
// that need a different application or display environment run the preview_child program in a
// fresh process and read its exit status and output.
extern char** environ;

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the global
// namespace, where QString lives. It makes a failed comparison show the text in UTF-8.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kesta::test {
// Serves only as the template argument that picks the PreviewAccess specialisation below, so a
// declaration without a body is enough.
struct PreviewTag;
}

namespace kesta::qt {

// Gives the tests the dialog's internal state through a specialisation chosen by PreviewTag. The
// accessors return references, not copies: tests both read and overwrite the fields, as
// ScrollRangesTruncateTowardZero does with the page size and the zoom. Because an int& must bind
// directly to the field, changing a field's type in PreviewDlg means changing its accessor here
// too.
template <>
struct PreviewAccess<test::PreviewTag> {
    static double& zoom(PreviewDlg& d) { return d.zoom; }
    static int& currentPage(PreviewDlg& d) { return d.currentPage; }
    static int& pageCount(PreviewDlg& d) { return d.pageCount; }
    static int& clientWidth(PreviewDlg& d) { return d.clientWidth; }
    static int& clientHeight(PreviewDlg& d) { return d.clientHeight; }
    static int& pageWidth(PreviewDlg& d) { return d.pageWidth; }
    static int& pageHeight(PreviewDlg& d) { return d.pageHeight; }
    static int& hScrollMax(PreviewDlg& d) { return d.hScrollMax; }
    static int& hScrollPos(PreviewDlg& d) { return d.hScrollPos; }
    static int& vScrollMax(PreviewDlg& d) { return d.vScrollMax; }
    static int& vScrollPos(PreviewDlg& d) { return d.vScrollPos; }
    static int& hPageStep(PreviewDlg& d) { return d.hPageStep; }
    static int& vPageStep(PreviewDlg& d) { return d.vPageStep; }
    static int& zoomState(PreviewDlg& d) { return d.zoomState; }
    // The function that supplies the page width in pixels at zoom 1.0. Open replaces it to get a
    // page of a chosen width whatever paper the job names.
    static PaperWidthFn& paperWidth(PreviewDlg& d) { return d.paperWidth; }
    static PageWnd& pageView(PreviewDlg& d) { return d.pageView; }
    // Feeds a client size straight to the handler, which allows sizes a real window would hardly
    // take, such as 15 x 15 pixels.
    static void OnSize(PreviewDlg& d, int cx, int cy) { d.OnSize(cx, cy); }
    // Code is one of the scroll codes such as kLineDown or kThumbTrack; the tests pass 0 as thumb
    // for the codes that carry no position.
    static void OnHScroll(PreviewDlg& d, int code, int thumb) { d.OnHScroll(code, thumb); }
    static void OnVScroll(PreviewDlg& d, int code, int thumb) { d.OnVScroll(code, thumb); }
};

}  // namespace kesta::qt

namespace kesta::test {
namespace {

using namespace qt;

using A = PreviewAccess<PreviewTag>;

// Turns a null-terminated GBK string, the encoding of the msg:: texts, into a QString by way of
// UTF-8, so that it can be compared with what the widgets show.
QString Q(const char* gbk) { return QString::fromStdString(Utf8(gbk)); }

// Page widths of other papers: the worked example of the scrolling, and a
// page much wider than the screen.
int Width800(DeviceContext&) { return 800; }
// Wide enough to scroll sideways: in a client area of 1000 pixels the horizontal maximum is (3000
// + 20 - 1000) / 16 + 1 = 127. The device context is ignored, so no printer has a say in the
// result.
int Width3000(DeviceContext&) { return 3000; }

// Owns one preview with its job and offers the moves that the tests share. Open may be called
// several times in one test; each call replaces the job, the dialog and the pages.
class PreviewTest : public ::testing::Test {
protected:
    // A shown preview (initialised, maximised) of a job of n pages.
    PreviewDlg& Open(int pages, PaperWidthFn width = nullptr) {
        spool = PagesJob(pages);
        // Replaced before the pages are, so that on a second Open the old dialog is gone before
        // the SpoolPages object it was given a pointer to.
        dlg = std::make_unique<PreviewDlg>();
        recorded = std::make_unique<SpoolPages>(*spool);
        dlg->SetPages(recorded.get());
        // Must come before show(): the page is measured after this point, and a width set later
        // would miss the first layout and the first render.
        if (width != nullptr) A::paperWidth(*dlg) = width;
        dlg->show();
        // Lets the pending show and resize events run, so that the caller finds the ranges
        // computed and the first page drawn.
        QCoreApplication::processEvents();
        return *dlg;
    }

    // Un-maximised, with a client area of exactly w x h.
    void SetClientSize(int w, int h) {
        // A maximised window takes its size from the screen, so it has to be made normal before a
        // resize can set an exact client area.
        dlg->showNormal();
        QCoreApplication::processEvents();
        // The menu bar takes a second row on a narrow window: the frame is
        // measured again at the new width.
        for (int i = 0; i < 3 && dlg->ClientArea()->size() != QSize(w, h); ++i) {
            // The frame is whatever the dialog has beyond its client area, here the menu bar and
            // scroll bars. Adding it to the wanted size gives the dialog's size; when the menu bar
            // then wraps, the difference changes and the next round corrects it. Three rounds are
            // the limit, and the loop ends early once the size is right.
            const QSize frame = dlg->size() - dlg->ClientArea()->size();
            dlg->resize(QSize(w, h) + frame);
            QCoreApplication::processEvents();
        }
        // A fatal assertion leaves only this helper, not the test that called it, so a test whose
        // client size was not reached still goes on and may report further failures.
        ASSERT_EQ(dlg->ClientArea()->size(), QSize(w, h));
    }

    // Sends the key to the dialog unless another widget is given. The events are processed before
    // returning because a scroll key takes effect through a posted message; a position read
    // straight after the click could still be the old one.
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, QWidget* to = nullptr) {
        QTest::keyClick(to != nullptr ? to : dlg.get(), key, mods);
        QCoreApplication::processEvents();  // the posted scroll messages
    }

    // Counts how often the view has drawn a page. Tests compare the count before and after an
    // action to tell a real redraw from a mere copy of the bitmap to the screen.
    int Renders() { return dlg->PageView().RenderCount(); }
    QPoint ViewPos() { return dlg->PageView().pos(); }
    // Builds the expected window title from GBK pieces and two numbers. CaptionNamesPageAndCount
    // checks one title against a UTF-8 literal as well, so the expectation does not rest on this
    // helper alone.
    QString Caption(int page, int count) {
        return Q(msg::kPreviewTitle) + " - [" + Q("\xb5\xda") + QString::number(page) +
               Q("\xd2\xb3\xa3\xac\xb9\xb2") + QString::number(count) + Q("\xd2\xb3") + "]";
    }
    // The order is first, previous, next, last, and the expected vectors in the tests are written
    // in that order.
    std::vector<bool> NavigationEnabled() {
        std::vector<bool> out;
        for (int id : {kCmdFirstPage, kCmdPreviousPage, kCmdNextPage, kCmdLastPage})
            out.push_back(dlg->MenuItem(id)->isEnabled());
        return out;
    }

    // The order of these three members matters. They are destroyed from the bottom up: the dialog
    // first, then the pages it points to, then the spool that those pages were built on.
    std::unique_ptr<PageSpool> spool;
    std::unique_ptr<SpoolPages> recorded;
    std::unique_ptr<PreviewDlg> dlg;
};

TEST_F(PreviewTest, MenuBarHoldsItsCommandsWithHelpAtTheRight) {
    Open(2);
    std::vector<QString> texts;
    QAction* last = nullptr;
    for (QAction* a : dlg->Menu()->actions()) {
        // Separators carry no command, so they are left out of both the text list and the search
        // for the last item.
        if (a->isSeparator()) continue;
        EXPECT_EQ(a->menu(), nullptr) << "no pull-down menus";
        texts.push_back(a->text());
        last = a;
    }
    EXPECT_EQ(texts, (std::vector<QString>{
                         Q(msg::kMenuFirst), Q(msg::kMenuPrevious), Q(msg::kMenuNext),
                         Q(msg::kMenuLast), Q(msg::kMenuZoom), Q(msg::kMenuFitWidth),
                         Q(msg::kMenuFitPage), Q(msg::kMenuBackgroundOn), Q(msg::kMenuPrint),
                         Q(msg::kMenuPrintDialog), Q(msg::kMenuReturn), Q(msg::kMenuHelp)}));
    EXPECT_EQ(Utf8(msg::kMenuReturn), "&X.返回");
    ASSERT_EQ(last, dlg->MenuItem(kCmdHelp));
    const QRect help = dlg->Menu()->actionGeometry(last);
    const QRect ret = dlg->Menu()->actionGeometry(dlg->MenuItem(kCmdReturn));
    // Items laid side by side would put help right next to the return item. A gap of more than 100
    // pixels, and a right edge within 20 pixels of the bar's end, show that help is pushed to the
    // far side.
    EXPECT_GT(help.left(), ret.right() + 100);
    EXPECT_GE(help.right(), dlg->Menu()->width() - 20);

    EXPECT_TRUE(dlg->isMaximized());
    // With both scroll positions at 0 the page view sits 10 pixels in from the client area's
    // corner. Scrolling by p units moves it to 10 - 16 x p, the relation that later tests check.
    EXPECT_EQ(ViewPos(), QPoint(10, 10));
    // The job's paper, 355.6 mm at 96 dots per inch, with or without a
    // printer; 11 lines of 100 pixels high.
    EXPECT_EQ(dlg->PageView().size(), QSize(1344, 1100));
    EXPECT_EQ(A::pageCount(*dlg), 2);
}

TEST_F(PreviewTest, CaptionNamesPageAndCount) {
    Open(12);
    EXPECT_EQ(dlg->windowTitle(), Caption(1, 12));
    // A click on the bar, as a user does it, and the command itself.
    QMenuBar* bar = dlg->Menu();
    // The click finds the item by its place on the bar and takes the preview from page 1 to 2; the
    // trigger on the next line bypasses the mouse and goes on to page 3.
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      bar->actionGeometry(dlg->MenuItem(kCmdNextPage)).center());
    dlg->MenuItem(kCmdNextPage)->trigger();
    EXPECT_EQ(dlg->windowTitle(), Q(msg::kPreviewTitle) + QString::fromUtf8(" - [第3页，共12页]"));
}

TEST_F(PreviewTest, NavigationIsGreyedAtTheEnds) {
    // First and previous are enabled from page 2 on, next and last up to the page before the end.
    // A single page is both ends at once, so nothing is left enabled.
    struct Case {
        int pages, page;
        std::vector<bool> enabled;  // first, previous, next, last
    } cases[] = {
        {1, 1, {false, false, false, false}},
        {3, 1, {false, false, true, true}},
        {3, 2, {true, true, true, true}},
        {3, 3, {true, true, false, false}},
    };
    for (const Case& c : cases) {
        Open(c.pages);
        for (int i = 1; i < c.page; ++i) dlg->MenuItem(kCmdNextPage)->trigger();
        EXPECT_EQ(NavigationEnabled(), c.enabled) << c.pages << " pages, page " << c.page;
    }
}

TEST_F(PreviewTest, RefusedPageMovesChangeAndRedrawNothing) {
    Open(3);
    // The baseline is taken after Open, which has already rendered the first page once.
    const int before = Renders();
    dlg->MenuItem(kCmdPreviousPage)->trigger();
    // The key does not depend on the greyed menu item, so a refusal has to be checked on this way
    // in as well.
    Key(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(A::currentPage(*dlg), 1);
    EXPECT_EQ(dlg->windowTitle(), Caption(1, 3));
    EXPECT_EQ(Renders(), before);

    dlg->MenuItem(kCmdLastPage)->trigger();
    const int atLast = Renders();
    dlg->MenuItem(kCmdNextPage)->trigger();
    Key(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(A::currentPage(*dlg), 3);
    EXPECT_EQ(Renders(), atLast);
}

// Moves to the first and last page are carried out even when that page is already shown, unlike
// previous and next, which are refused at the ends. Ctrl Home and Ctrl End therefore add two
// renders here, although their menu items are greyed.
TEST_F(PreviewTest, OnePageReportStillRedrawsOnFirstAndLast) {
    Open(1);
    EXPECT_EQ(NavigationEnabled(), (std::vector<bool>{false, false, false, false}));
    const int before = Renders();
    Key(Qt::Key_Home, Qt::ControlModifier);
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Renders(), before + 2);
    EXPECT_EQ(A::currentPage(*dlg), 1);
}

TEST_F(PreviewTest, PageKeysMoveAndHomeEndNeedCtrl) {
    Open(4);
    // The rows run in sequence, each from the page the one before it left. Home and End without
    // Ctrl leave both the page and the render count as they were.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int page;
        int renders;  // added by the key
    } steps[] = {
        {Qt::Key_End, Qt::NoModifier, 1, 0},
        {Qt::Key_PageDown, Qt::ControlModifier, 2, 1},
        {Qt::Key_End, Qt::ControlModifier, 4, 1},
        {Qt::Key_End, Qt::ControlModifier, 4, 1},  // again: redrawn all the same
        {Qt::Key_Home, Qt::NoModifier, 4, 0},
        {Qt::Key_PageUp, Qt::ControlModifier, 3, 1},
        {Qt::Key_Home, Qt::ControlModifier, 1, 1},
    };
    for (const Step& s : steps) {
        const int before = Renders();
        Key(s.key, s.mods);
        EXPECT_EQ(A::currentPage(*dlg), s.page) << QTest::toString(s.key);
        EXPECT_EQ(Renders() - before, s.renders) << QTest::toString(s.key);
        EXPECT_EQ(dlg->windowTitle(), Caption(s.page, 4));
    }
    // Keys the page view gets reach the dialog the same way.
    Key(Qt::Key_PageDown, Qt::ControlModifier, &A::pageView(*dlg));
    EXPECT_EQ(A::currentPage(*dlg), 2);
}

TEST_F(PreviewTest, ZoomCyclesAndPutsTheViewBack) {
    Open(2);
    // Small enough that the page still scrolls both ways at zoom 0.5, where it measures 672 x 550:
    // the maxima are (672 + 20 - 600) / 16 + 1 = 6 and (550 + 20 - 400) / 16 + 1 = 11. In a larger
    // client area the keys of the last step might move nothing, and the reset would go untested.
    SetClientSize(600, 400);
    dlg->MenuItem(kCmdNextPage)->trigger();
    // The cycle runs 1.0, 1.5, 0.5 and back to 1.0. Each size is the unzoomed 1344 x 1100 times
    // the zoom, where 1344 is 355.6 mm / 25.4 x 96.
    struct Step {
        double zoom;
        QSize view;
    } steps[] = {{1.5, {2016, 1650}}, {0.5, {672, 550}}, {1.0, {1344, 1100}}};
    for (const Step& s : steps) {
        Key(Qt::Key_Down);
        Key(Qt::Key_Right, Qt::ControlModifier);
        // Makes sure the two keys really moved the view; otherwise finding it back at (10, 10)
        // after the zoom would prove nothing.
        ASSERT_NE(ViewPos(), QPoint(10, 10));
        const int before = Renders();
        dlg->MenuItem(kCmdZoom)->trigger();
        EXPECT_EQ(A::zoom(*dlg), s.zoom);
        EXPECT_EQ(dlg->PageView().size(), s.view);
        EXPECT_EQ(ViewPos(), QPoint(10, 10));
        EXPECT_EQ(A::hScrollPos(*dlg), 0);
        EXPECT_EQ(A::vScrollPos(*dlg), 0);
        EXPECT_EQ(A::currentPage(*dlg), 2);
        EXPECT_EQ(Renders(), before + 1);
        // Ranges follow the zoomed page: (1100 z + 20 - 400) div 16 + 1.
        EXPECT_EQ(A::vScrollMax(*dlg), (static_cast<int>(1100 * s.zoom) + 20 - 400) / 16 + 1);
    }
    EXPECT_EQ(A::zoomState(*dlg), 0);
}

TEST_F(PreviewTest, WorkedScrollingExample) {
    Open(1, &Width800);
    SetClientSize(1000, 700);
    EXPECT_EQ(A::pageWidth(*dlg), 800);
    EXPECT_EQ(A::pageHeight(*dlg), 1100);
    // The range is (page + 20 - client) / 16 + 1, the 20 being the margin of 10 pixels on both
    // sides. Across, (800 + 20 - 1000) / 16 truncates to -11 and gives -10; down, 420 / 16
    // truncates to 26 and gives 27. A maximum of 0 or less means there is nothing to scroll.
    EXPECT_EQ(A::hScrollMax(*dlg), -10);
    EXPECT_EQ(A::vScrollMax(*dlg), 27);
    // A page step is the number of whole 16-pixel units in the client area: 1000 / 16 = 62 across
    // and 700 / 16 = 43 down.
    EXPECT_EQ(A::hPageStep(*dlg), 62);
    EXPECT_EQ(A::vPageStep(*dlg), 43);
    EXPECT_FALSE(dlg->HorizontalBar()->isEnabled());
    EXPECT_EQ(dlg->VerticalBar()->maximum(), 27);

    Key(Qt::Key_PageDown);
    // The step of 43 is cut to the 27 units left, so the view lands at 10 - 16 x 27 = -422.
    EXPECT_EQ(A::vScrollPos(*dlg), 27);
    EXPECT_EQ(ViewPos(), QPoint(10, -422));
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge: -422 +
    // 1100 = 678, which leaves the page's end 22 pixels above the bottom of the client area.
    EXPECT_EQ(dlg->PageView().geometry().bottom() + 1, 678);
    EXPECT_EQ(dlg->VerticalBar()->value(), 27);

    // With a maximum of -10 neither a line nor a page step to the right may move the position, and
    // above all not to a negative value.
    Key(Qt::Key_Right);
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(A::hScrollPos(*dlg), 0);
    EXPECT_EQ(ViewPos(), QPoint(10, -422));
}

TEST_F(PreviewTest, ScrollRangesTruncateTowardZero) {
    Open(1);
    // Here N stands for page x zoom + 20 - client, and the maximum is N / 16 + 1. Integer division
    // cuts toward zero, so N from -15 to -1 still gives 0 + 1 = 1; rounding down would give 0
    // instead. The zoomed page size is truncated to whole pixels before the sum.
    struct Case {
        int page;
        double zoom;
        int client;
        int max, step;
    } cases[] = {
        {980, 1.0, 1000, 1, 62},    // N = 0: one unit still to scroll
        {979, 1.0, 1000, 1, 62},    // N = -1
        {965, 1.0, 1000, 1, 62},    // N = -15: the quotient truncates to 0
        {964, 1.0, 1000, 0, 62},    // N = -16
        {949, 1.0, 1000, 0, 62},    // N = -31
        {948, 1.0, 1000, -1, 62},   // N = -32
        {800, 1.0, 1000, -10, 62},  // N = -180: -11 + 1
        {1991, 0.5, 1000, 1, 62},   // 995.5 truncated: N = 15
        {100, 1.0, 15, 7, 0},       // narrower than a unit: no page step
    };
    for (const Case& c : cases) {
        // The fields are overwritten directly, and OnSize then works the ranges out from them
        // without measuring the paper again. That reaches exact boundary values without a paper of
        // each size.
        A::pageWidth(*dlg) = c.page;
        A::pageHeight(*dlg) = c.page;
        A::zoom(*dlg) = c.zoom;
        A::OnSize(*dlg, c.client, c.client);
        EXPECT_EQ(A::hScrollMax(*dlg), c.max) << c.page << " in " << c.client;
        EXPECT_EQ(A::vScrollMax(*dlg), c.max) << c.page << " in " << c.client;
        EXPECT_EQ(A::hPageStep(*dlg), c.step);
        EXPECT_EQ(A::vPageStep(*dlg), c.step);
        EXPECT_EQ(dlg->HorizontalBar()->isEnabled(), c.max > 0);
    }
    // No page step: page-right and page-left do nothing.
    A::OnHScroll(*dlg, kPageDown, 0);
    EXPECT_EQ(A::hScrollPos(*dlg), 0);
    // Moves to position 1 first, so that the page-up after it has something it could wrongly undo.
    // With a page step of 0 the position has to stay at 1.
    A::OnHScroll(*dlg, kLineDown, 0);
    A::OnHScroll(*dlg, kPageUp, 0);
    EXPECT_EQ(A::hScrollPos(*dlg), 1);
}

TEST_F(PreviewTest, ThumbPositionsAreTakenUnclamped) {
    Open(1, &Width800);
    SetClientSize(1000, 700);
    // The rows build on one another. A thumb position is taken as it comes, even beyond the
    // maximum of 27, and the moves down then do nothing rather than pull the position back. Moves
    // up go on from wherever it stands: from 99 a page up gives 99 - 43 = 56, while from 3 it
    // stops at 0. kTop, kBottom and kEndScroll change nothing.
    struct Step {
        int code, thumb;
        int pos;  // vertical position afterwards
    } steps[] = {
        {kThumbTrack, 100, 100},     // beyond the maximum of 27
        {kThumbPosition, 100, 100},  // the same place: no second scroll
        {kLineDown, 0, 100},         // not below the maximum
        {kLineUp, 0, 99},
        {kPageUp, 0, 56},  // a step of 43
        {kTop, 0, 56},
        {kBottom, 0, 56},
        {kEndScroll, 0, 56},
        {kPageDown, 0, 56},
        {kThumbTrack, 3, 3},
        {kPageUp, 0, 0},  // min(3, 43)
        {kLineUp, 0, 0},
    };
    for (const Step& s : steps) {
        A::OnVScroll(*dlg, s.code, s.thumb);
        EXPECT_EQ(A::vScrollPos(*dlg), s.pos) << "code " << s.code;
        EXPECT_EQ(ViewPos(), QPoint(10, 10 - 16 * s.pos)) << "code " << s.code;
    }
}

TEST_F(PreviewTest, GrowingLeavesAPositionAboveTheNewMaximum) {
    Open(1, &Width800);
    SetClientSize(1000, 700);
    // Position 20 is within the old maximum of 27 but above the 8 that the taller client area
    // leaves.
    A::OnVScroll(*dlg, kThumbTrack, 20);
    SetClientSize(1000, 1000);  // (1100 + 20 - 1000) div 16 + 1 = 8
    EXPECT_EQ(A::vScrollMax(*dlg), 8);
    EXPECT_EQ(A::vScrollPos(*dlg), 20);
    EXPECT_EQ(ViewPos(), QPoint(10, 10 - 320));
    // Down is refused above the maximum without snapping back to it, and up moves a single unit,
    // from 20 to 19 and not to 8.
    Key(Qt::Key_Down);
    EXPECT_EQ(A::vScrollPos(*dlg), 20);
    Key(Qt::Key_Up);
    EXPECT_EQ(A::vScrollPos(*dlg), 19);
    EXPECT_EQ(ViewPos(), QPoint(10, 10 - 304));
}

TEST_F(PreviewTest, ArrowAndPageKeysScroll) {
    Open(1, &Width3000);
    SetClientSize(1000, 700);  // maxima 127 and 27, steps 62 and 43
    ASSERT_EQ(A::hScrollMax(*dlg), 127);
    // Each row starts where the one before it ended, and h and v are the positions afterwards.
    // Ctrl turns left and right into page steps of 62 units. PageDown is cut to the 27 units
    // available, less than its step of 43, and PageUp takes them back.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int h, v;
    } steps[] = {
        {Qt::Key_Right, Qt::ControlModifier, 62, 0},
        {Qt::Key_Right, Qt::NoModifier, 63, 0},
        {Qt::Key_Left, Qt::NoModifier, 62, 0},
        {Qt::Key_Left, Qt::ControlModifier, 0, 0},
        {Qt::Key_Down, Qt::NoModifier, 0, 1},
        {Qt::Key_Down, Qt::ControlModifier, 0, 2},  // Ctrl changes nothing
        {Qt::Key_Up, Qt::ControlModifier, 0, 1},
        {Qt::Key_Up, Qt::NoModifier, 0, 0},
        {Qt::Key_PageDown, Qt::NoModifier, 0, 27},
        {Qt::Key_PageUp, Qt::NoModifier, 0, 0},
        {Qt::Key_Home, Qt::NoModifier, 0, 0},
        {Qt::Key_End, Qt::NoModifier, 0, 0},
    };
    for (const Step& s : steps) {
        Key(s.key, s.mods);
        EXPECT_EQ(A::hScrollPos(*dlg), s.h) << QTest::toString(s.key);
        EXPECT_EQ(A::vScrollPos(*dlg), s.v) << QTest::toString(s.key);
        EXPECT_EQ(ViewPos(), QPoint(10 - 16 * s.h, 10 - 16 * s.v));
    }
}

TEST_F(PreviewTest, ScrollBarsDriveTheSameHandlers) {
    Open(1, &Width800);
    SetClientSize(1000, 700);
    QScrollBar* bar = dlg->VerticalBar();
    // triggerAction does what a click on the bar's trough does, so the bar's own signals are
    // tested here and not only the handlers behind them.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(A::vScrollPos(*dlg), 27);
    EXPECT_EQ(bar->value(), 27);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(A::vScrollPos(*dlg), 27);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(A::vScrollPos(*dlg), 26);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);  // SB_TOP: nothing
    EXPECT_EQ(A::vScrollPos(*dlg), 26);
    // The bar on its own would have gone to its minimum. Since the dialog ignores that code, it
    // also has to put the bar back, or the bar and the page would disagree.
    EXPECT_EQ(bar->value(), 26);
    EXPECT_EQ(ViewPos(), QPoint(10, 10 - 16 * 26));
}

TEST_F(PreviewTest, PageChangeKeepsTheScrollPositions) {
    Open(3, &Width3000);
    SetClientSize(1000, 700);
    Key(Qt::Key_Right, Qt::ControlModifier);
    Key(Qt::Key_Down);
    Key(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(A::currentPage(*dlg), 2);
    // A page change keeps 62 and 1, while a change of zoom sets both positions to 0.
    EXPECT_EQ(A::hScrollPos(*dlg), 62);
    EXPECT_EQ(A::vScrollPos(*dlg), 1);
    EXPECT_EQ(ViewPos(), QPoint(10 - 16 * 62, 10 - 16));
}

// QDialog by itself lets Enter press a default button, which could close the preview; here both
// Enter keys must leave it open. The return command ends it as Accepted, Escape and the close box
// as Rejected.
TEST_F(PreviewTest, EnterStaysOpenWhileEscapeReturnAndCloseBoxEndIt) {
    Open(1);
    Key(Qt::Key_Return);
    Key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(dlg->isVisible());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);

    Open(1);
    dlg->MenuItem(kCmdReturn)->trigger();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);

    Open(1);
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(PreviewTest, AltXTakesTheReturnCommand) {
    Open(1);
    // Qt matches the shortcut behind the Alt mnemonic only in the active window, so the dialog is
    // activated and waited for before the key is sent.
    QApplication::setActiveWindow(dlg.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    QTest::keyClick(dlg.get(), Qt::Key_X, Qt::AltModifier);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

TEST_F(PreviewTest, RendersOnlyWhenSizePageOrZoomChange) {
    {
        // Painted before it was ever sized: nothing to copy, nothing drawn.
        PageWnd bare;
        // Sent straight to a view that was never shown, since a paint event would not otherwise
        // reach it before its first size.
        QPaintEvent paint(QRect(0, 0, 50, 50));
        QCoreApplication::sendEvent(&bare, &paint);
        EXPECT_EQ(bare.RenderCount(), 0);
        EXPECT_EQ(bare.Bitmap(), nullptr);
    }
    Open(2, &Width800);
    EXPECT_EQ(Renders(), 1);  // the first size
    ASSERT_NE(dlg->PageView().Bitmap(), nullptr);
    // A copy, kept for comparison with later states. QImage shares its pixels until one side
    // writes, so later drawing by the view does not change it.
    const QImage first = *dlg->PageView().Bitmap();
    // Line 3 is the third row of 100 pixels; its rule runs through the middle.
    bool ruled = false;
    // Row 3 covers pixels 200 to 299, which puts its middle at 250. The ten pixels either side
    // leave room for the rule's thickness and for rounding.
    for (int y = 240; y < 260; ++y) ruled = ruled || first.pixel(300, y) != QColor(Qt::white).rgb();
    EXPECT_TRUE(ruled) << "the rule on line 3";
    EXPECT_EQ(first.pixel(300, 150), QColor(Qt::white).rgb());

    dlg->repaint();
    dlg->grab();
    A::pageView(*dlg).update();
    // At a fixed zoom the page's size does not depend on the client area, so a resize changes the
    // scroll ranges but calls for no new drawing. A fitted page behaves differently, as
    // FitWidthAndFitPageFollowTheClientArea shows.
    SetClientSize(900, 500);
    Key(Qt::Key_Down);
    Key(Qt::Key_PageDown);
    Key(Qt::Key_Up);
    EXPECT_EQ(Renders(), 1) << "painting, resizing the dialog and scrolling copy pixels";
    EXPECT_EQ(*dlg->PageView().Bitmap(), first);

    dlg->MenuItem(kCmdNextPage)->trigger();
    EXPECT_EQ(Renders(), 2);
    EXPECT_NE(*dlg->PageView().Bitmap(), first) << "page 2 has its own number";
    dlg->MenuItem(kCmdZoom)->trigger();
    EXPECT_EQ(Renders(), 3);
    EXPECT_EQ(dlg->PageView().Bitmap()->size(), QSize(1200, 1650));
}

TEST_F(PreviewTest, PrintingLeavesPageZoomAndScrollAlone) {
    // Catches the question that printing to a missing printer raises, so no real message box stops
    // the test. What it records also proves that the print command got as far as the job.
    RecordingPrompter prompter;
    Open(3, &Width3000);
    SetClientSize(800, 500);
    dlg->MenuItem(kCmdNextPage)->trigger();
    dlg->MenuItem(kCmdZoom)->trigger();
    // The scrolling comes after the zoom because a zoom puts both positions back to 0. The 50
    // expected below is the page step of an 800-pixel client area, 800 / 16.
    Key(Qt::Key_Down);
    Key(Qt::Key_Right, Qt::ControlModifier);
    const QPoint at = ViewPos();
    const int renders = Renders();

    dlg->MenuItem(kCmdPrint)->trigger();
    EXPECT_FALSE(prompter.shown.empty()) << "the print job was not reached";
    EXPECT_EQ(A::currentPage(*dlg), 2);
    EXPECT_EQ(A::zoom(*dlg), 1.5);
    EXPECT_EQ(A::hScrollPos(*dlg), 50);
    EXPECT_EQ(A::vScrollPos(*dlg), 1);
    EXPECT_EQ(ViewPos(), at);
    EXPECT_EQ(Renders(), renders);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(PreviewTest, HelpShowsTheKeyTable) {
    Open(1);
    QString title;
    std::vector<QString> texts;
    // The command below blocks in a modal loop until the help closes, so the callback has to be
    // installed beforehand. It runs while the help is up, collects what is needed and ends with a
    // click on the button; without that click the command would not return.
    WhenModal watch([&](QWidget* help) {
        title = help->windowTitle();
        help->grab().save(QString::fromStdString((ArtifactDir() / "preview_help.png").string()));
        for (QLabel* l : help->findChildren<QLabel*>()) texts.push_back(l->text());
        // Every text whole inside its label, and no rule through a label.
        for (QLabel* l : help->findChildren<QLabel*>()) {
            const QFontMetrics fm = l->fontMetrics();
            EXPECT_LE(fm.horizontalAdvance(l->text()), l->width()) << l->text().toStdString();
            EXPECT_GE(l->height(), fm.height()) << l->text().toStdString();
            // QLabel derives from QFrame, so the search for frames also returns the labels
            // themselves, and they have to be skipped.
            for (QFrame* f : help->findChildren<QFrame*>()) {
                if (qobject_cast<QLabel*>(f) != nullptr) continue;
                const QRect g = f->geometry();
                // The four one-pixel edges of the frame. The whole rectangle cannot be tested,
                // because a frame around the table contains the labels without crossing them.
                const QRect edges[] = {{g.left(), g.top(), g.width(), 1},
                                       {g.left(), g.bottom(), g.width(), 1},
                                       {g.left(), g.top(), 1, g.height()},
                                       {g.right(), g.top(), 1, g.height()}};
                for (const QRect& e : edges)
                    EXPECT_FALSE(e.intersects(l->geometry()))
                        << "a rule through " << l->text().toStdString();
            }
        }
        auto buttons = help->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), Q(msg::kHelpOk));
        EXPECT_TRUE(buttons[0]->isDefault());
        QTest::mouseClick(buttons[0], Qt::LeftButton);
    });
    dlg->MenuItem(kCmdHelp)->trigger();
    EXPECT_EQ(title, QString::fromUtf8("使用帮助"));
    const char* expected[] = {"键值",          "功能",     "↑",         "向上滚屏",    "↓",
                              "向下滚屏",      "←",        "向左滚屏",  "→",           "向右滚屏",
                              "PageUp",        "向上翻屏", "PageDown",  "向下翻屏",    "Ctrl ←",
                              "向左翻屏",      "Ctrl →",   "向右翻屏",  "Ctrl PageUp", "上一页",
                              "Ctrl PageDown", "下一页",   "Ctrl Home", "第一页",      "Ctrl End",
                              "最后页",        "滚轮",     "上下滚屏",  "Ctrl 滚轮",   "放大缩小",
                              "Ctrl G",        "转到某页", "Ctrl P",    "打印对话框"};
    std::vector<QString> want;
    for (const char* e : expected) want.push_back(QString::fromUtf8(e));
    // Compared in order, not as a set: the labels come as key and meaning in turn, starting with
    // the headings, so a swapped pair is found too.
    EXPECT_EQ(texts, want);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(PreviewTest, ShowPreviewRunsModallyInTheClientsApplication) {
    auto job = PagesJob(3);
    bool maximised = false;
    QString caption;
    // Runs inside ShowPreview's modal loop. The return command must come last, as it closes the
    // dialog and lets ShowPreview come back.
    WhenModal watch([&](QWidget* w) {
        auto* d = dynamic_cast<PreviewDlg*>(w);
        ASSERT_NE(d, nullptr);
        maximised = d->isMaximized();
        caption = d->windowTitle();
        d->MenuItem(kCmdNextPage)->trigger();
        d->MenuItem(kCmdZoom)->trigger();
        d->MenuItem(kCmdReturn)->trigger();
    });
    EXPECT_EQ(ShowPreview(*job), 1);
    EXPECT_TRUE(maximised);
    EXPECT_EQ(caption, Caption(1, 3));

    // A second preview starts again on page 1 at zoom 1.0.
    int page = 0;
    double zoom = 0;
    // Page and zoom were changed in the first preview, so finding 1 and 1.0 here shows that
    // nothing is carried over between calls.
    WhenModal again([&](QWidget* w) {
        auto* d = dynamic_cast<PreviewDlg*>(w);
        ASSERT_NE(d, nullptr);
        page = A::currentPage(*d);
        zoom = A::zoom(*d);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    // Escape rejects the dialog while the return command accepts it, yet ShowPreview gives 1 for
    // both: its result says that the preview was shown, not how it was closed.
    EXPECT_EQ(ShowPreview(*job), 1);
    EXPECT_EQ(page, 1);
    EXPECT_EQ(zoom, 1.0);
}

TEST_F(PreviewTest, SpoolModeRunEndsInThePreviewOfItsPages) {
    TempDir dir;
    WriteFile(dir / "r.fmt",
              FormatText({"[PRINTER_COMMANDS]", "FIRST_LINE_NUMBER=1", "CHANGE_PAGE=12", "[PAPER]",
                          "PAGE_SIZE=10", "HEADER_BEGIN=1", "DETAIL_BEGIN=3", "FOOTER_BEGIN=9",
                          "[OPTION]", "PAUSE_BETWEEN_PAGES=0", "DIRECT_TO_PRINTER=0", "PREVIEW=1",
                          "[Body]", "N=%d", "LINES=1", "body @(N)"}));
    // The format turns PREVIEW on and DIRECT_TO_PRINTER off, so Run leads into the preview dialog
    // and blocks there until the callback closes it.
    HookReport r((dir / "r.fmt").string().c_str(), kNoPrinter);
    r.detail = [](HookReport& h) {
        for (int i = 1; i <= 7; ++i) {  // six lines a page: two pages
            h.KST_Begin("Body");
            h.KST_Int("N") = i;
            if (!h.KST_Commit()) return 0;
        }
        return 1;
    };
    std::vector<QString> captions;
    WhenModal watch([&](QWidget* w) {
        auto* d = dynamic_cast<PreviewDlg*>(w);
        ASSERT_NE(d, nullptr);
        captions.push_back(d->windowTitle());
        d->MenuItem(kCmdLastPage)->trigger();
        captions.push_back(d->windowTitle());
        d->MenuItem(kCmdReturn)->trigger();
    });
    RecordingPrompter prompter;
    EXPECT_EQ(r.Run(), 1);
    // No message is expected on this path; one that appears is reported with its text instead of
    // as a bare count.
    for (const auto& m : prompter.shown) ADD_FAILURE() << "message " << Utf8(m.text);
    EXPECT_EQ(captions, (std::vector<QString>{Caption(1, 2), Caption(2, 2)}));
}

TEST_F(PreviewTest, OversizedPageNeitherOverflowsNorAllocatesItsBitmap) {
    JobHeader h;
    h.printer = kNoPrinter;
    h.pageLen = 2147483647;
    h.lineHeight = 1042;
    auto job = RecordJob(h, {{"T,1,x"}});
    spool = std::move(job);
    dlg = std::make_unique<PreviewDlg>();
    recorded = std::make_unique<SpoolPages>(*spool);
    dlg->SetPages(recorded.get());
    dlg->show();
    QCoreApplication::processEvents();
    // At 100 pixels a line the height would be far beyond an int, so it is held at the largest int
    // instead of wrapping to a negative number.
    EXPECT_EQ(A::pageHeight(*dlg), 2147483647);
    // The sum is made in 64 bits because 2147483647 + 20 no longer fits an int. After the division
    // by 16 the result does again.
    EXPECT_EQ(A::vScrollMax(*dlg),
              static_cast<int>((2147483647LL + 20 - A::clientHeight(*dlg)) / 16 + 1));
    EXPECT_EQ(dlg->PageView().Bitmap(), nullptr) << "no bitmap of that size";
    dlg->MenuItem(kCmdZoom)->trigger();
    A::OnVScroll(*dlg, kThumbTrack, A::vScrollMax(*dlg));
    EXPECT_EQ(A::vScrollPos(*dlg), A::vScrollMax(*dlg));
}

TEST_F(PreviewTest, ScreenshotOfAChineseReport) {
    JobHeader h;
    h.printer = kNoPrinter;
    h.pageLen = 30;
    // In thousandths of an inch: 0.167 x 96 gives rows of 16 pixels.
    h.lineHeight = 167;
    h.fontHeight = 150;
    h.fontWidth = 75;
    const std::vector<std::vector<std::string>> pages = {
        {"T,2," + Gbk("            销售日报表"), "-,3,2,0,60",
         "T,4," + Gbk("  日期        品名            数量      金额"), "-,5,1,0,60",
         "T,6," + Gbk("  2026-12-01  钢笔              12    120.00"),
         "T,7," + Gbk("  2026-12-01  笔记本            30    450.00"),
         "T,8," + Gbk("  2026-12-02  墨水               5     35.00"), "-,9,1,0,60",
         "T,10," + Gbk("  合计：人民币陆佰零伍元整             605.00"),
         "^,12,TmsRmn,150,75,40,0," + Gbk("第1页 共2页")},
        {"T,2," + Gbk("            销售日报表（续）"), "-,3,2,0,60", "T,4," + Gbk("  本页无明细"),
         "^,12,TmsRmn,150,75,40,0," + Gbk("第2页 共2页")},
    };
    spool = RecordJob(h, pages);
    dlg = std::make_unique<PreviewDlg>();
    recorded = std::make_unique<SpoolPages>(*spool);
    dlg->SetPages(recorded.get());
    dlg->show();
    QCoreApplication::processEvents();
    const QImage shot = dlg->grab().toImage();
    const auto path = ArtifactDir() / "preview_chinese_report.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(path.string())));
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
    // Glyphs inside the page view, which sits at (10, 10) of the client area.
    const QPoint origin = dlg->PageView().mapTo(dlg.get(), QPoint(0, 0));
    // Only a rough check that something was drawn in the top 600 x 200 pixels of the page. The
    // limit of 200 dark pixels is low on purpose of the check's tolerance: the exact count depends
    // on the font installed.
    int dark = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 600; ++x)
            if (qGray(shot.pixel(origin.x() + x, origin.y() + y)) < 128) ++dark;
    EXPECT_GT(dark, 200);
}

// Rows of a page as the view shows them: true where a pixel of column x is
// dark in the rows from y0 to y1 of the image.
bool DarkIn(const QImage& image, int x, int y0, int y1) {
    // The row range is clipped to the image, and an empty range gives false. The column is not
    // clipped, so x has to lie inside the image.
    for (int y = std::max(y0, 0); y < std::min(y1, image.height()); ++y)
        if (qGray(image.pixel(x, y)) < 128) return true;
    return false;
}

TEST_F(PreviewTest, WhatShowsIsWhatPrints) {
    // FIRST_LINE_NUMBER 3: lines 3 to 13 print, line 3 at the top of the
    // paper and line 13, the footer, at its bottom row.
    JobHeader h;
    h.printer = kNoPrinter;
    h.pageLen = 11;
    h.firstLine = 3;
    h.lineHeight = 1042;  // 100 pixels a row
    h.fontHeight = 600;
    h.fontWidth = 300;
    spool = RecordJob(h, {{"-,3,2,1,20", "-,13,2,1,20"}});
    dlg = std::make_unique<PreviewDlg>();
    recorded = std::make_unique<SpoolPages>(*spool);
    dlg->SetPages(recorded.get());
    dlg->show();
    QCoreApplication::processEvents();
    // The paper the job prints on: 355.6 mm at 96 dots per inch.
    ASSERT_EQ(dlg->PageView().size(), QSize(1344, 1100));
    const QImage page = *dlg->PageView().Bitmap();
    EXPECT_TRUE(DarkIn(page, 300, 40, 60)) << "line 3 in the first row";
    // Nothing dark in between shows that neither rule has slipped into another row.
    EXPECT_FALSE(DarkIn(page, 300, 60, 1040));
    EXPECT_TRUE(DarkIn(page, 300, 1040, 1060)) << "line 13 in the last row";
}

TEST_F(PreviewTest, LongPageShowsAtEveryZoomAndScrollPosition) {
    // 1,400 lines of 16 pixels, a rule on every tenth: at zoom 1.5 the page
    // (2016 x 33600 pixels) is too large for one image.
    JobHeader h;
    h.printer = kNoPrinter;
    h.pageLen = 1400;
    std::vector<std::string> page;
    for (int line = 10; line <= 1400; line += 10)
        page.push_back("-," + std::to_string(line) + ",2,1,60");
    spool = RecordJob(h, {page});
    dlg = std::make_unique<PreviewDlg>();
    recorded = std::make_unique<SpoolPages>(*spool);
    dlg->SetPages(recorded.get());
    dlg->show();
    QCoreApplication::processEvents();
    SetClientSize(800, 600);
    for (double zoom : {1.5, 0.5, 1.0, 1.5}) {
        while (A::zoom(*dlg) != zoom) dlg->MenuItem(kCmdZoom)->trigger();
        // The height of a line at this zoom: 24, 8 or 16 pixels.
        const int row = static_cast<int>(16 * zoom);
        for (int pos : {0, A::vScrollMax(*dlg) / 2, A::vScrollMax(*dlg)}) {
            A::OnVScroll(*dlg, kThumbTrack, pos);
            QCoreApplication::processEvents();
            // The part of the view that the client area shows.
            const int top = 16 * pos;
            // Grabs only the visible strip, in the view's own coordinates, and cuts it off where
            // the page ends after 1400 rows. A grab of the whole view would again need an image
            // too large to make.
            const QImage shown = A::pageView(*dlg)
                                     .grab(QRect(0, top, 400, std::min(560, row * 1400 - top)))
                                     .toImage();
            // Rounds up to the first row that starts at or below top. At zoom 1.5 and the last
            // position, 2064, top is 33024 and the line is (33024 + 23) / 24 + 1 = 1377.
            const int line = (top + row - 1) / row + 1;  // first whole row shown
            // The next multiple of ten, where a rule lies: 1377 gives 1380.
            const int ruled = (line + 9) / 10 * 10;
            // The middle of that row, measured from the top of the strip: 1379 x 24 + 12 - 33024 =
            // 84.
            const int y = (ruled - 1) * row + row / 2 - top;
            ASSERT_LT(y + 2, shown.height()) << zoom << " at " << pos;
            EXPECT_TRUE(DarkIn(shown, 200, y - 2, y + 3))
                << "line " << ruled << " at zoom " << zoom << ", position " << pos;
            // The next rule is ten rows further down, so the nine rows after this one must be
            // empty. That catches a strip drawn twice or at the wrong offset.
            EXPECT_FALSE(DarkIn(shown, 200, y + 3, std::min(y + 9 * row - 2, shown.height())));
        }
    }
}

TEST_F(PreviewTest, WheelScrollsAndCtrlWheelZoomsWithinTheThreeLevels) {
    Open(1, &Width3000);
    SetClientSize(1000, 700);
    // Sends a wheel event to the page view, as a mouse over the page would. The pixel delta is
    // left empty so that only the angle counts, where 120 is one notch.
    auto wheel = [this](QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* view = &A::pageView(*dlg);
        const QPointF at(50, 50);
        QWheelEvent e(at, view->mapToGlobal(at), QPoint(), angle, Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &e);
    };
    // The rows build on one another, so the two half notches add up to one. A notch scrolls three
    // units, and with Ctrl it moves one zoom level and puts both positions back to 0. In the last
    // row the first of two notches reaches 0.5 and the second changes nothing.
    struct Step {
        QPoint angle;
        Qt::KeyboardModifiers mods;
        int v, h;
        double zoom;
    } steps[] = {
        {{0, -120}, Qt::NoModifier, 3, 0, 1.0},  // one notch down: three lines
        {{0, -60}, Qt::NoModifier, 3, 0, 1.0},   // half a notch is kept
        {{0, -60}, Qt::NoModifier, 6, 0, 1.0},   // and completed
        {{0, 240}, Qt::NoModifier, 0, 0, 1.0},   // up, stopping at the top
        {{-120, 0}, Qt::NoModifier, 0, 3, 1.0},  // sideways
        {{0, 120}, Qt::ControlModifier, 0, 0, 1.5},
        {{0, 120}, Qt::ControlModifier, 0, 0, 1.5},  // the largest stays
        {{0, -120}, Qt::ControlModifier, 0, 0, 1.0},
        {{0, -240}, Qt::ControlModifier, 0, 0, 0.5},  // the smallest stays
    };
    for (const Step& s : steps) {
        wheel(s.angle, s.mods);
        EXPECT_EQ(A::vScrollPos(*dlg), s.v) << s.angle.y();
        EXPECT_EQ(A::hScrollPos(*dlg), s.h) << s.angle.x();
        EXPECT_EQ(A::zoom(*dlg), s.zoom) << s.angle.y();
        EXPECT_EQ(ViewPos(), QPoint(10 - 16 * s.h, 10 - 16 * s.v));
    }
    EXPECT_EQ(dlg->PageView().size(), QSize(1500, 550)) << "the view of zoom 0.5";
}

std::vector<QString> ButtonTexts(QWidget* dialog) {
    std::vector<QString> out;
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) out.push_back(b->text());
    return out;
}

bool HasText(const std::vector<QString>& texts, const char* utf8) {
    for (const QString& t : texts)
        if (t.contains(QString::fromUtf8(utf8))) return true;
    return false;
}

TEST_F(PreviewTest, FitWidthAndFitPageFollowTheClientArea) {
    Open(2);  // 1344 x 1100 at zoom 1.0
    // For a whole page the tighter side decides. In 1000 x 700 that is the height, as 700 / 1100
    // is less than 1000 / 1344; in 700 x 1000 it is the width. The last case shows that fitting
    // may also enlarge the page.
    struct Case {
        int command;
        QSize client;
        bool pageFits;  // the whole page, not only its width
    } cases[] = {
        {kCmdFitWidth, {1000, 700}, false},
        {kCmdFitPage, {1000, 700}, true},
        {kCmdFitPage, {700, 1000}, true},    // the width decides here
        {kCmdFitWidth, {2000, 700}, false},  // larger than 1.0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command == kCmdFitWidth ? "fit width" : "fit page");
        SetClientSize(c.client.width(), c.client.height());
        Key(Qt::Key_Down);
        dlg->MenuItem(c.command)->trigger();
        const QSize view = dlg->PageView().size();
        // The width left for the page once kFitSlack is taken off. The check below allows one
        // pixel less, for the truncation of the zoomed size.
        const int room = c.client.width() - kFitSlack;
        // Fitted by the width unless the height is the tighter bound.
        if (!c.pageFits || room * 1100 <= (c.client.height() - kFitSlack) * 1344) {
            EXPECT_GE(view.width(), room - 1);
        }
        EXPECT_LE(view.width(), room);
        // By the range formula the maximum is 0 or less only when the view is at least 36 pixels
        // narrower than the client area: 20 for the margins and 16 for the unit that is added. A
        // smaller kFitSlack could bring the bar back.
        EXPECT_LE(A::hScrollMax(*dlg), 0) << "nothing to scroll across";
        EXPECT_FALSE(dlg->HorizontalBar()->isEnabled());
        EXPECT_EQ(ViewPos(), QPoint(10, 10));
        if (c.pageFits) {
            EXPECT_LE(view.height(), c.client.height() - kFitSlack);
            EXPECT_FALSE(dlg->VerticalBar()->isEnabled());
        } else {
            EXPECT_GT(view.height(), c.client.height()) << "a long page still scrolls";
            EXPECT_TRUE(dlg->VerticalBar()->isEnabled());
        }
    }
    // A fitted page follows a resize, and the zoom cycle and Ctrl and the
    // wheel take it back to the fixed levels.
    SetClientSize(600, 500);
    EXPECT_LE(dlg->PageView().width(), 600 - kFitSlack);
    EXPECT_GE(dlg->PageView().width(), 600 - kFitSlack - 1);
    dlg->MenuItem(kCmdZoom)->trigger();
    // From a fitted zoom the cycle goes to 1.0 first and not to the level that would follow in the
    // fixed order.
    EXPECT_EQ(A::zoomState(*dlg), kZoomNormal);
    EXPECT_EQ(dlg->PageView().size(), QSize(1344, 1100));
    dlg->MenuItem(kCmdFitPage)->trigger();  // about 0.41: the next level up is 1.0
    QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&A::pageView(*dlg), &up);
    EXPECT_EQ(A::zoom(*dlg), 1.0);
}

TEST_F(PreviewTest, BackgroundToggleShowsAndHidesTheFormUnderThePage) {
    Open(2);
    EXPECT_FALSE(dlg->MenuItem(kCmdBackground)->isEnabled()) << "no form: greyed";

    // A grey form of 50 x 25 mm, 10 mm in from the paper's corner.
    TempDir dir;
    // At 3780 dots a metre 189 pixels are 50 mm, so the form's own resolution fixes its size on
    // the page.
    QImage form(189, 94, QImage::Format_RGB32);
    form.fill(QColor(200, 200, 200));
    form.setDotsPerMeterX(3780);  // 96 dots per inch
    form.setDotsPerMeterY(3780);
    const std::string path = (dir / "form.png").string();
    ASSERT_TRUE(form.save(QString::fromStdString(path), "PNG"));
    spool = PagesJob(2);
    PageSetup setup;
    setup.background = path;
    // In tenths of a millimetre: 100 is 10 mm, or 38 pixels at 96 dots an inch.
    setup.backgroundX = setup.backgroundY = 100;
    // Done before the dialog receives the pages, so that the form is known when the menu item is
    // enabled and the first page is drawn.
    spool->SetPageSetup(setup);
    dlg = std::make_unique<PreviewDlg>();
    recorded = std::make_unique<SpoolPages>(*spool);
    dlg->SetPages(recorded.get());
    dlg->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(dlg->MenuItem(kCmdBackground)->isEnabled());
    EXPECT_TRUE(dlg->BackgroundShown());
    EXPECT_TRUE(recorded->BackgroundShown());
    // Inside the form, below the page's text and rule: 38 pixels in, the
    // form moved in with the page's two cells.
    const QPoint inside(38 + 120, 38 + 80);
    // Reads the view's current bitmap at each call, so the same lambda serves after every toggle
    // and page move.
    auto grey = [&] { return qGray(dlg->PageView().Bitmap()->pixel(inside)); };
    EXPECT_NEAR(grey(), 200, 8) << "the form shows";
    // Starts from the form being shown and ends with it hidden, which is the state the page move
    // below has to keep. The menu text names the current state, not what a click would do.
    for (bool shown : {false, true, false}) {
        const int before = Renders();
        dlg->MenuItem(kCmdBackground)->trigger();
        EXPECT_EQ(dlg->BackgroundShown(), shown);
        EXPECT_EQ(recorded->BackgroundShown(), shown);
        EXPECT_EQ(dlg->MenuItem(kCmdBackground)->text(),
                  Q(shown ? msg::kMenuBackgroundOn : msg::kMenuBackgroundOff));
        EXPECT_EQ(Renders(), before + 1);
        if (shown) {
            EXPECT_NEAR(grey(), 200, 8);
        } else {
            EXPECT_EQ(grey(), 255) << "hidden";
        }
    }
    // Page moves keep the choice.
    dlg->MenuItem(kCmdNextPage)->trigger();
    EXPECT_EQ(grey(), 255);
}

// The columns and rows of image that hold dark pixels: left, top, right,
// bottom; an empty rectangle when none does.
QRect DarkBounds(const QImage& image) {
    // Grows by one pixel at a time: a null QRect united with another gives that other, so the
    // first dark pixel starts the rectangle. Its right and bottom are the last dark column and
    // row, not one past them.
    QRect r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) r = r.united(QRect(x, y, 1, 1));
    return r;
}

TEST_F(PreviewTest, PageSetUpShowsAsThePdfPrintsIt) {
    // A ledger line too wide for A4 portrait, fitted inside margins of
    // 20 mm: the preview frames it as the print job does.
    TempDir dir;
    JobHeader h;
    h.printer = "pdf:" + (dir / "a4.pdf").string();
    h.pageLen = 20;
    std::vector<std::string> page = {"T,1," + std::string(136, 'M'), "-,20,2,0,136"};
    spool = RecordJob(h, {page});
    PageSetup setup;
    ASSERT_TRUE(ParsePaper("A4", &setup.paperWidth, &setup.paperLength));
    // The unit is a tenth of a millimetre, so 200 is 20 mm, or 20 / 25.4 x 96 = 76 pixels in the
    // checks below.
    ASSERT_TRUE(ParseMargins("200", &setup));
    setup.fit = PageFit::Width;
    spool->SetPageSetup(setup);
    dlg = std::make_unique<PreviewDlg>();
    recorded = std::make_unique<SpoolPages>(*spool);
    dlg->SetPages(recorded.get());
    dlg->show();
    QCoreApplication::processEvents();
    // A4 at 96 dots per inch.
    EXPECT_EQ(dlg->PageView().size(), QSize(794, 1123));
    ASSERT_NE(dlg->PageView().Bitmap(), nullptr);
    dlg->PageView().Bitmap()->save(
        QString::fromStdString((ArtifactDir() / "preview_a4_fit_width.png").string()));
    const QRect shown = DarkBounds(*dlg->PageView().Bitmap());
    const int margin = 76;  // 20 mm
    EXPECT_NEAR(shown.left(), margin, 3);
    EXPECT_NEAR(shown.top(), margin, 3);
    EXPECT_LE(shown.right(), 794 - margin);
    EXPECT_GT(shown.right(), 794 - margin - 20) << "fitted to the width, not left at its size";

    // The PDF of the same spool, read back at the screen's resolution.
    ASSERT_EQ(recorded->Print(PrintChoice{h.printer, 1, 1, 1}), 1);
    // Rendered at 96 dots an inch, the preview's own resolution, so pixel positions in both images
    // can be compared directly. With -singlefile the output name gets no page number, which is why
    // a4.png can be loaded below.
    ASSERT_TRUE(RunProgram({"pdftoppm", "-r", "96", "-png", "-singlefile",
                            (dir / "a4.pdf").string(), (dir / "a4").string()}));
    QImage pdf;
    ASSERT_TRUE(pdf.load(QString::fromStdString((dir / "a4.png").string())));
    const QRect printed = DarkBounds(pdf.convertToFormat(QImage::Format_RGB32));
    EXPECT_NEAR(shown.left(), printed.left(), 3);
    EXPECT_NEAR(shown.top(), printed.top(), 3);
    EXPECT_NEAR(shown.right(), printed.right(), 6);
    EXPECT_NEAR(shown.bottom(), printed.bottom(), 6);
}

TEST_F(PreviewTest, CtrlGAsksForAPageInChinese) {
    Open(5);
    std::vector<QString> buttons;
    // Ctrl G blocks in the input dialog, so its answer is arranged first. The dialog must offer
    // the current page and stop at the last one.
    WhenModal watch([&](QWidget* w) {
        auto* ask = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(ask, nullptr);
        buttons = ButtonTexts(ask);
        EXPECT_EQ(ask->intMaximum(), 5);
        EXPECT_EQ(ask->intValue(), 1);
        ask->setIntValue(4);
        ask->accept();
    });
    const int before = Renders();
    Key(Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(A::currentPage(*dlg), 4);
    EXPECT_EQ(dlg->windowTitle(), Caption(4, 5));
    EXPECT_EQ(Renders(), before + 1);
    EXPECT_TRUE(HasText(buttons, "确定") && HasText(buttons, "取消")) << buttons.size();

    // A cancelled question must leave page 4 in place.
    WhenModal cancelled([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    Key(Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(A::currentPage(*dlg), 4);
}

TEST_F(PreviewTest, RetryQuestionHasChineseButtons) {
    Open(1);
    std::vector<QString> buttons;
    // No recording prompter here, unlike in the printing test: the real message box has to appear
    // for its buttons to be read. Cancel ends the question, while a retry would meet the same
    // missing printer again.
    WhenModal watch([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        buttons = ButtonTexts(box);
        box->button(QMessageBox::Cancel)->click();
    });
    dlg->MenuItem(kCmdPrint)->trigger();  // no such printer: the retry question
    EXPECT_TRUE(HasText(buttons, "重试") && HasText(buttons, "取消"))
        << (buttons.empty() ? std::string("no buttons") : buttons[0].toStdString());
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(PreviewTest, AltAloneNeverKeepsEscapeFromClosing) {
    Open(3);
    QApplication::setActiveWindow(dlg.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    // The keys go to whatever widget has the focus, as a user's would, and not to the dialog
    // directly.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Alt);
    QCoreApplication::processEvents();
    ASSERT_TRUE(dlg->Menu()->hasFocus()) << "Alt alone enters the menu bar";
    EXPECT_EQ(dlg->Menu()->activeAction(), dlg->MenuItem(kCmdFirstPage));
    QTest::keyClick(dlg->Menu(), Qt::Key_Right);
    EXPECT_EQ(dlg->Menu()->activeAction(), dlg->MenuItem(kCmdPreviousPage))
        << "the arrows go over greyed items too";
    // In a plain Qt menu bar Escape only leaves the bar, and a second one would be needed to close
    // the window. Here the first one already closes the preview.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

// Qt widgets may be used only in the thread of the application object, so a call from another
// thread has to come back with 0 and a message instead of opening a window.
TEST(ShowPreviewThread, RefusesAThreadThatIsNotTheGuiThread) {
    auto job = PagesJob(1);
    int result = -1;
    std::vector<std::string> shown;
    std::thread other([&] {
        // Created in the thread that makes the call; its messages are copied out before it goes
        // out of scope.
        RecordingPrompter prompter;
        result = ShowPreview(*job);
        for (const auto& m : prompter.shown) shown.push_back(m.text);
    });
    // The join also makes it correct to read result and shown here, as the other thread wrote them
    // without a lock.
    other.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, (std::vector<std::string>{msg::kNoWidgets}));
}

// A fresh process running preview_child; its output and how it ended.
struct ChildRun {
    bool exited = false;
    // Stays at -1 unless the child ended by returning or calling exit, so a child killed by a
    // signal cannot pass for one that ended with 0.
    int status = -1;
    bool timedOut = false;
    std::string out, err;
};

// Starts preview_child with the given mode in a controlled environment and waits for at most 60
// seconds. A child that could not be started gives the default ChildRun, with exited false and no
// output.
ChildRun RunChild(const char* mode, const std::vector<std::string>& setEnv) {
    // The display settings of whoever runs the tests must not reach the child, or a case meant to
    // have no display would find one. The caller's own values are added after these are dropped.
    const std::vector<std::string> dropped = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                              "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& d : dropped) drop = drop || name == d;
        if (!drop) env.push_back(entry);
    }
    for (const auto& s : setEnv) env.push_back(s);
    std::vector<char*> envp;
    // The pointers refer to the strings inside env, so env must not be changed from here until the
    // child has been started.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    TempDir dir;
    const std::string outPath = (dir / "out").string(), errPath = (dir / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files, not pipes: this process reads nothing until the child has ended, and a
    // full pipe would hold the child up.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string program = KESTA_PREVIEW_CHILD;
    std::string modeArg = mode;
    char* argv[] = {program.data(), modeArg.data(), nullptr};
    pid_t pid = -1;
    ChildRun run;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Polls without blocking so that the deadline can be checked between two looks; a plain
        // waitpid would hang along with a hung child.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            // Collects the killed child so that it does not remain as a zombie. The run still
            // counts as not exited, because timedOut is set.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.exited = !run.timedOut && WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

TEST(ShowPreviewProcess, WithoutADisplayItSaysSoAndReturns) {
    const std::vector<std::vector<std::string>> environments = {
        {},  // Qt's default, X11, with no DISPLAY
        {"QT_QPA_PLATFORM=no-such-platform"},
        {"QT_QPA_PLATFORM=xcb", "DISPLAY=:97"},  // a display nobody serves
        {"QT_QPA_PLATFORM=wayland", "XDG_RUNTIME_DIR=/nonexistent"},
    };
    for (const auto& env : environments) {
        const std::string label = env.empty() ? "unset" : env.front();
        // A normal exit matters as much as the result printed: when Qt cannot load a platform,
        // building a QApplication ends the process with an abort, which would show here as a child
        // that did not exit.
        const ChildRun run = RunChild("nodisplay", env);
        EXPECT_FALSE(run.timedOut) << label;
        ASSERT_TRUE(run.exited) << label << ": " << run.err;
        EXPECT_EQ(run.status, 0) << label << ": " << run.err;
        EXPECT_NE(run.out.find("result 0 app-left=0"), std::string::npos) << label << run.out;
        EXPECT_NE(run.err.find(Utf8(msg::kNoDisplay)), std::string::npos) << label << run.err;
    }
}

TEST(ShowPreviewProcess, AnApplicationWithoutWidgetsIsRefused) {
    const ChildRun run = RunChild("coreapp", {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    // The preview must neither use nor remove the client's application, hence app-left=1.
    // Comparing the whole output also rules out any other text on it.
    EXPECT_EQ(run.out, "result 0 app-left=1\n");
    EXPECT_NE(run.err.find(Utf8(msg::kNoWidgets)), std::string::npos) << run.err;
}

TEST(ShowPreviewProcess, MakesItsOwnApplicationWhenTheClientHasNone) {
    // Qt would take the locale from the environment; the client's stays.
    const ChildRun run = RunChild("ownapp", {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C.UTF-8"});
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    // The child calls no setlocale of its own, so it runs in the C locale, and LC_ALL=C.UTF-8
    // would show up in the output if Qt's change had been left in place. The text is expected
    // twice because the child previews twice: the first application must be gone completely for a
    // second one to be made.
    const std::string shown = "shown maximised=1 title=" + Utf8(msg::kPreviewTitle) +
                              " - [第1页，共2页]\nresult 1 app-left=0 locale=C\n";
    EXPECT_EQ(run.out, shown + shown);
}

}  // namespace
}  // namespace kesta::test
