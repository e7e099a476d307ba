// SPDX-License-Identifier: Apache-2.0
// A scanned form under the fields: drawn under them in PDF and PNG output at
// its offset and scale, the PDF taking a JPEG as it is and any other as
// deflated pixels; on a printer only when asked; never in direct mode; a
// missing or broken file named with its reason.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "direct_report.h"
#include "kesta_error.h"
#include "pdf_tools.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

// The form: 101.6 x 50.8 mm of light grey (a 1200 x 600 scan at 300 dpi)
// with a black box of 5.08 mm from (50.8 mm, 25.4 mm) of its corner on.
QImage Form() {
    QImage form(1200, 600, QImage::Format_RGB32);
    form.fill(QColor(200, 200, 200));
    QPainter(&form).fillRect(600, 300, 60, 60, Qt::black);
    const int perMetre = static_cast<int>(std::lround(300 / 0.0254));
    form.setDotsPerMeterX(perMetre);
    form.setDotsPerMeterY(perMetre);
    return form;
}

// The same form as a one-page PDF of 288 x 144 pt.
std::string FormPdf(int pages = 1) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> at;
    auto object = [&](const std::string& body) {
        at.push_back(pdf.size());
        pdf += std::to_string(at.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const std::string content = "0.784 g 0 0 288 144 re f 0 g 144 57.6 14.4 14.4 re f\n";
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(4 + i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "endstream");
    for (int i = 0; i < pages; ++i)
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 144] /Contents 3 0 R >>");
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(at.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t a : at) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(at.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The grey of the page at (x, y) mm.
int GreyAt(const QImage& page, double dpi, double x, double y) {
    return qGray(page.pixel(static_cast<int>(x / 25.4 * dpi), static_cast<int>(y / 25.4 * dpi)));
}

QImage PdfPage(const std::string& pdf, const fs::path& dir) {
    const std::string out = (dir / "page").string();
    if (!RunProgram({"pdftoppm", "-r", "150", "-png", "-singlefile", pdf, out})) return {};
    return QImage(QString::fromStdString(out + ".png"));
}

// The image XObjects of a PDF as pdfimages lists them: "enc" of each.
std::vector<std::string> PdfImages(const std::string& pdf) {
    std::string list;
    if (!RunProgram({"pdfimages", "-list", pdf}, &list)) return {"(pdfimages failed)"};
    std::vector<std::string> encodings;
    static const std::regex row(
        "^ *[0-9]+ +[0-9]+ +image +[0-9]+ +[0-9]+ +[a-z]+ +[0-9]+ +[0-9]+ "
        "+([a-z]+)");
    std::smatch m;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, m, row)) encodings.push_back(m[1]);
    return encodings;
}

class BackgroundTest : public DirectReportTest {
protected:
    void SetUp() override {
        DirectReportTest::SetUp();
        format.SpoolMode().Set("OPTION", "PREVIEW", "0").Paper(66, 1, 10, 60);
        // Three rows of Xs from column 6 of line 3 on: over the form's grey.
        format.Client("Head", {"", "", "     XXXXXXXXXX", "     XXXXXXXXXX", "     XXXXXXXXXX"});
        Form().save(QString::fromStdString((dir / "form.png").string()), "PNG");
        Form().save(QString::fromStdString((dir / "form.jpg").string()), "JPEG", 95);
        WriteFile(dir / "form.pdf", FormPdf());
    }
    int Run(const std::string& printer, const KestaBackground* program = nullptr) {
        HookReport& r = PrinterReport(printer.c_str());
        if (program != nullptr && !r.SetBackground(*program)) return -1;
        r.header = [](HookReport& h, int) {
            h.KST_Begin("Head");
            return h.KST_Commit();
        };
        r.detail = [](HookReport&) { return 1; };
        r.footer = [](HookReport&, int, int) { return 1; };
        return r.Run();
    }
    // The form at 10 mm, 5 mm on the page, at 100 % or scale: grey in it,
    // its box black, white beyond it, and the fields black over the grey.
    void ExpectFormUnderTheFields(const QImage& page, double dpi, double scale = 1) {
        ASSERT_FALSE(page.isNull());
        const double box = 50.8 * scale + 2.54 * scale;  // the box's middle
        EXPECT_LT(GreyAt(page, dpi, 10 + box, 5 + 25.4 * scale + 2.54 * scale), 60);
        EXPECT_NEAR(GreyAt(page, dpi, 10 + 90 * scale, 5 + 45 * scale), 200, 12);
        EXPECT_GT(GreyAt(page, dpi, 10 + 103 * scale, 20), 245);  // right of the form
        EXPECT_GT(GreyAt(page, dpi, 5, 5 + 53 * scale), 245);     // below it
        // The rows of Xs: dark strokes over the grey, none of it covered.
        int dark = 0;
        for (double x = 14; x < 30; x += 0.2)
            for (double y = 9.5; y < 19; y += 0.2) dark += GreyAt(page, dpi, x, y) < 80;
        EXPECT_GT(dark, 100);
    }
};

TEST_F(BackgroundTest, PdfAndPngHaveTheFormUnderTheFieldsAtItsOffsetAndScale) {
    format.Set("PAPER", "FORM_OFFSET(0.1mm)", "100,50");
    for (const char* file : {"form.png", "form.jpg", "form.pdf"}) {
        SCOPED_TRACE(file);
        // Named relative to the format file: it stands beside it.
        format.Set("PAPER", "FORM_IMAGE", file);
        const std::string pdf = (dir / "out.pdf").string();
        ASSERT_EQ(Run("pdf:" + pdf), 1) << kesta::LastErrorString();
        ExpectFormUnderTheFields(PdfPage(pdf, dir.path()), 150);
        // A JPEG goes into the PDF as it is; a PNG and a PDF's drawn page as pixels.
        EXPECT_EQ(PdfImages(pdf),
                  std::vector<std::string>{std::string(file) == "form.jpg" ? "jpeg" : "image"});
        const std::string png = (dir / "page").string();
        ASSERT_EQ(Run("png:" + png), 1) << kesta::LastErrorString();
        ExpectFormUnderTheFields(QImage(QString::fromStdString(png + "-0001.png")), 150);
    }
    // Half its size, by the format file or by the program.
    format.Set("PAPER", "FORM_IMAGE", "form.png").Set("PAPER", "FORM_SCALE(%)", "50");
    const std::string pdf = (dir / "half.pdf").string();
    ASSERT_EQ(Run("pdf:" + pdf), 1) << kesta::LastErrorString();
    ExpectFormUnderTheFields(PdfPage(pdf, dir.path()), 150, 0.5);
    format.Remove("PAPER", "FORM_IMAGE").Remove("PAPER", "FORM_SCALE(%)");
    const std::string given = (dir / "form.jpg").string();
    const KestaBackground program{given.c_str(), nullptr, "50", -1};
    ASSERT_EQ(Run("pdf:" + pdf, &program), 1) << kesta::LastErrorString();
    ExpectFormUnderTheFields(PdfPage(pdf, dir.path()), 150, 0.5);
}

TEST_F(BackgroundTest, PrinterGetsItOnlyWhenAskedAndDirectModeNever) {
    format.Set("PAPER", "FORM_IMAGE", "form.png");
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        format.Set("PAPER", "PRINT_FORM", asked ? "1" : "0");
        const std::size_t jobs = JobFiles(kPdfQueue).size();
        ASSERT_EQ(Run(kPdfQueue), 1) << kesta::LastErrorString();
        const std::string job = WaitForNewJob(kPdfQueue, jobs);
        ASSERT_FALSE(job.empty());
        EXPECT_EQ(PdfImages(job).size(), asked ? 1u : 0u);
    }
    // The program asks for it over the file's 0.
    format.Set("PAPER", "PRINT_FORM", "0");
    const KestaBackground program{nullptr, nullptr, nullptr, 1};
    const std::size_t jobs = JobFiles(kPdfQueue).size();
    ASSERT_EQ(Run(kPdfQueue, &program), 1) << kesta::LastErrorString();
    EXPECT_EQ(PdfImages(WaitForNewJob(kPdfQueue, jobs)).size(), 1u);

    // Direct mode sends the rows as they are, the form not even read.
    format.Set("OPTION", "DIRECT_TO_PRINTER", "1").Set("PAPER", "PRINT_FORM", "1");
    ASSERT_EQ(Run(kRawQueue), 1) << kesta::LastErrorString();
    const std::string with = NextJob(true);
    format.Set("PAPER", "FORM_IMAGE", "no-such-form.png");
    ASSERT_EQ(Run(kRawQueue), 1) << kesta::LastErrorString();
    EXPECT_EQ(NextJob(true), with);
    format.Remove("PAPER", "FORM_IMAGE");
    ASSERT_EQ(Run(kRawQueue), 1) << kesta::LastErrorString();
    EXPECT_EQ(NextJob(true), with);
}

TEST_F(BackgroundTest, AFileThatCannotBeDrawnIsNamedWithWhyAndNothingIsWritten) {
    WriteFile(dir / "cut.png", ReadFile(dir / "form.png").substr(0, 200));
    WriteFile(dir / "text.png", "not an image at all\n");
    WriteFile(dir / "two.pdf", FormPdf(2));
    fs::create_directories(dir / "folder.png");
    struct Case {
        const char* file;
        const char* said;
    };
    const std::string pdf = (dir / "out.pdf").string();
    for (const Case& c : {Case{"missing.png", "missing.png: No such file or directory"},
                          Case{"text.png", "text.png is neither a PNG, a JPEG nor a PDF file"},
                          Case{"folder.png", "folder.png: not a regular file"},
                          Case{"cut.png", "cannot draw the background "},
                          Case{"two.pdf", "two.pdf: the PDF has 2 pages; a background is one page"},
                          Case{"empty", "is empty"}}) {
        SCOPED_TRACE(c.file);
        if (std::string(c.file) == "empty") WriteFile(dir / "empty", "");
        format.Set("PAPER", "FORM_IMAGE", c.file);
        EXPECT_EQ(Run("pdf:" + pdf), 0);
        const std::string error = kesta::LastErrorString();
        EXPECT_NE(error.find((dir / c.file).string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(pdf));
    }
    // The program's file is checked when it is given: nothing is changed.
    format.Remove("PAPER", "FORM_IMAGE");
    const KestaBackground missing{"/nonexistent/form.png", nullptr, nullptr, -1};
    EXPECT_EQ(Run("pdf:" + pdf, &missing), -1);
    EXPECT_NE(std::string(kesta::LastErrorString())
                  .find("cannot open the background /nonexistent/form.png: No such file"),
              std::string::npos)
        << kesta::LastErrorString();
    const KestaBackground badScale{nullptr, nullptr, "0", -1};
    EXPECT_EQ(Run("pdf:" + pdf, &badScale), -1);
    EXPECT_NE(std::string(kesta::LastErrorString()).find("FORM_SCALE(%)=0"), std::string::npos);
}

}  // namespace
}  // namespace kesta::test
