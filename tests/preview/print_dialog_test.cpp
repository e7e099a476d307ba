// SPDX-License-Identifier: Apache-2.0
// The preview's print dialog on real Qt widgets (offscreen) against the
// test's CUPS server: the printers it lists, the offset printers.conf gives
// the one chosen, what printing from it sends, and a preview without any
// printer, whose 打印 then offers a PDF file.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cups_test_server.h"
#include "pdf_tools.h"
#include "preview/preview_dlg.h"
#include "preview/preview_strings.h"
#include "preview/print_dlg.h"
#include "preview_jobs.h"
#include "spool/page_spool.h"
#include "spool/spool_pages.h"
#include "when_modal.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;
using namespace qt;

// Drives the preview's print dialog through real widgets and checks what it lists, what it says of
// offsets and what it prints. The fixture points the configuration at a private printers.conf,
// then records a three-page job and shows a preview of it. Each dialog test sets a WhenModal watch
// before it opens the dialog, because the dialog holds up the test body until it is closed; the
// callback works the widgets meanwhile and leaves its findings in locals for the checks that
// follow. The last test checks the offset text alone, without a dialog.
QString Q(const char* gbk) { return QString::fromStdString(Utf8(gbk)); }

std::vector<QString> Entries(const QComboBox* box) {
    std::vector<QString> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i));
    return out;
}

bool Holds(const std::vector<QString>& entries, const QString& text) {
    for (const QString& e : entries)
        if (e == text) return true;
    return false;
}

// A job of three pages for a printer, the offsets of a printers.conf of the
// test's own, and a preview of it.
class PrintDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UseTestCupsServer()) << "the cups fixture does not run";
        // Copied into a string, since the pointer from getenv may not outlive the setenv that
        // follows.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved = old;
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        fs::create_directories(config / "kesta");
        conf = (config / "kesta" / "printers.conf").string();
        WriteFile(conf, "[kesta-pdf]\nX_OFFSET(0.1mm)=15\nY_OFFSET(0.1mm)=-10\n");
    }
    void TearDown() override {
        // The preview goes while the test's configuration is still in force; only then is the old
        // variable put back, or removed if there was none.
        dlg.reset();
        if (saved)
            setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    void Open(const std::string& printer) {
        JobHeader h;
        h.printer = printer;
        h.pageLen = 11;
        // With pageLen this gives the paper's length in thousandths of an inch: 11 x 1042 = 11462,
        // about 291 mm.
        h.lineHeight = 1042;
        std::vector<std::vector<std::string>> pages;
        for (int i = 1; i <= 3; ++i) pages.push_back({"T,2,PAGE" + std::to_string(i)});
        spool = RecordJob(h, pages);
        recorded = std::make_unique<SpoolPages>(*spool);
        dlg = std::make_unique<PreviewDlg>();
        dlg->SetPages(recorded.get());
        dlg->show();
        QCoreApplication::processEvents();
    }

    TempDir config;
    std::string conf;
    std::optional<std::string> saved;
    // The order of these three matters: recorded is built on the spool and dlg is handed a bare
    // pointer to recorded, so reverse destruction must take the dialog first and the spool last.
    std::unique_ptr<PageSpool> spool;
    std::unique_ptr<SpoolPages> recorded;
    std::unique_ptr<PreviewDlg> dlg;
};

TEST_F(PrintDialog, ListsTheQueuesAndShowsTheOffsetOfTheOneChosen) {
    Open(kPdfQueue);
    std::vector<QString> entries;
    QString chosen, offset, otherOffset;
    // Starts as the wrong answer, so that a callback that never got to run fails the check below.
    bool reasonShown = true;
    WhenModal watch([&](QWidget* w) {
        auto* ask = dynamic_cast<PrintDlg*>(w);
        ASSERT_NE(ask, nullptr);
        entries = Entries(ask->Printers());
        chosen = ask->Printers()->currentText();
        offset = ask->Offset()->text();
        reasonShown = ask->Reason()->isVisible();
        // The office queue has no section in printers.conf, so choosing it must replace the offset
        // text at once.
        ask->Printers()->setCurrentText(QString::fromLatin1(kOfficeQueue));
        otherOffset = ask->Offset()->text();
        EXPECT_EQ(ask->From()->value(), 1);
        EXPECT_EQ(ask->To()->value(), 3);
        EXPECT_EQ(ask->To()->maximum(), 3);
        ask->reject();
    });
    dlg->MenuItem(kCmdPrintDialog)->trigger();
    for (const char* queue : {kRawQueue, kPdfQueue, kOfficeQueue, kClosedQueue})
        EXPECT_TRUE(Holds(entries, QString::fromLatin1(queue))) << queue;
    // Stops here if the callback gave up early, as back() on an empty vector is undefined.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), Q(msg::kPdfFile));
    EXPECT_EQ(chosen, QString::fromLatin1(kPdfQueue)) << "the job's printer";
    EXPECT_FALSE(reasonShown);
    EXPECT_EQ(offset, QString::fromUtf8("X 1.5 毫米，Y -1.0 毫米（%1:1 [kesta-pdf]）")
                          .arg(QString::fromStdString(conf)));
    EXPECT_EQ(otherOffset, Q(msg::kOffsetNone));
}

TEST_F(PrintDialog, PrintsThePagesAndCopiesChosenOnThePrinterChosen) {
    Open(kRawQueue);
    // The queues may already hold jobs, so new ones are told by the count from before.
    const std::size_t before = JobFiles(kPdfQueue).size();
    const std::size_t rawBefore = JobFiles(kRawQueue).size();
    WhenModal watch([&](QWidget* w) {
        auto* ask = dynamic_cast<PrintDlg*>(w);
        ASSERT_NE(ask, nullptr);
        ask->Printers()->setCurrentText(QString::fromLatin1(kPdfQueue));
        // To keeps its 3, so two copies of pages 2 to 3 make the 4 pages expected below.
        ask->From()->setValue(2);
        ask->Copies()->setValue(2);
        QTest::mouseClick(ask->PrintButton(), Qt::LeftButton);
    });
    QTest::keyClick(dlg.get(), Qt::Key_P, Qt::ControlModifier);
    const std::string job = WaitForNewJob(kPdfQueue, before);
    ASSERT_FALSE(job.empty()) << "nothing reached " << kPdfQueue;
    EXPECT_EQ(JobFiles(kRawQueue).size(), rawBefore) << "the job's own printer got nothing";
    EXPECT_EQ(ReadPdfInfo(job).pages, 4);
    EXPECT_EQ(Squeezed(PdfText(job)), "PAGE2PAGE3PAGE2PAGE3") << "collated copies of 2 to 3";
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(PrintDialog, WithoutAnyPrinterPrintOffersAPdfFileAndSaysWhy) {
    // Set before Open, so that the preview and its dialog both meet a server that does not answer.
    ScopedCupsServer none(ClosedLoopbackServer());
    TempDir out;
    const std::string pdf = (out / "report.pdf").string();
    Open("");
    std::vector<QString> entries;
    QString reason;
    bool pathEnabled = false;
    WhenModal watch([&](QWidget* w) {
        auto* ask = dynamic_cast<PrintDlg*>(w);
        ASSERT_NE(ask, nullptr);
        entries = Entries(ask->Printers());
        EXPECT_TRUE(ask->PdfChosen());
        reason = ask->Reason()->isVisible() ? ask->Reason()->text() : QString();
        pathEnabled = ask->PdfPath()->isEnabled();
        ask->PdfPath()->clear();
        EXPECT_FALSE(ask->PrintButton()->isEnabled()) << "a PDF file needs its name";
        // Called directly, this gets past the disabled button: the dialog itself must refuse to
        // close without a file name.
        ask->accept();
        EXPECT_TRUE(ask->isVisible());
        ask->PdfPath()->setText(QString::fromStdString(pdf));
        ask->To()->setValue(2);
        QTest::keyClick(ask, Qt::Key_Return);
    });
    // The item that prints at once, which has nothing to print to.
    dlg->MenuItem(kCmdPrint)->trigger();
    // Printer devices of the machine may be listed even without a server; they are told by the
    // mark at the end of their names.
    for (const QString& e : entries)
        EXPECT_TRUE(e == Q(msg::kPdfFile) || e.endsWith(Q(msg::kDeviceMark))) << e.toStdString();
    EXPECT_TRUE(reason.startsWith(Q(msg::kNoPrinterReason))) << reason.toStdString();
    // section keeps what stands before the first colon, the host of host:port.
    EXPECT_TRUE(reason.contains(QString::fromStdString(ClosedLoopbackServer()).section(':', 0, 0)))
        << "the server's own words: " << reason.toStdString();
    EXPECT_TRUE(pathEnabled);
    const PdfInfo info = ReadPdfInfo(pdf);
    ASSERT_TRUE(info.read) << pdf;
    EXPECT_EQ(info.pages, 2);
    EXPECT_EQ(Squeezed(PdfText(pdf)), "PAGE1PAGE2");
}

TEST(PrintDialogOffset, TenthsAreWrittenWithAPointWhateverTheLocale) {
    // The second case guards the sign: -5 / 10 is 0 in whole numbers, which would lose the minus
    // of -0.5.
    struct Case {
        OffsetInUse offset;
        const char* text;
    } cases[] = {
        {{15, -10, "a:1 [x]"}, "X 1.5 毫米，Y -1.0 毫米（a:1 [x]）"},
        {{-5, 1000, "b:2 [y]"}, "X -0.5 毫米，Y 100.0 毫米（b:2 [y]）"},
        {{0, 0, "c:3 [z]"}, "X 0.0 毫米，Y 0.0 毫米（c:3 [z]）"},
    };
    for (const Case& c : cases) EXPECT_EQ(OffsetText(c.offset), QString::fromUtf8(c.text));
    // No offset in use has a text of its own, unlike an entry whose offsets are both 0, which is
    // still shown with its place.
    EXPECT_EQ(OffsetText(OffsetInUse{}), Q(msg::kOffsetNone));
}

}  // namespace
}  // namespace kesta::test
