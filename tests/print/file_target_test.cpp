// SPDX-License-Identifier: Apache-2.0
// Printer names that designate files: "pdf:PATH" gives one PDF of the whole
// job, "png:PREFIX" one page image per page.  No Qt application runs here,
// as in a plain C++ client: the library makes what it needs.
#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <optional>
#include <string>

#include "pdf_tools.h"
#include "platform/last_error.h"
#include "render/recorded_job.h"
#include "sample_report.h"
#include "spool/print_job.h"
#include "spool/renderer.h"
#include "support/recording_dc.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

class FileTarget : public ReportTest {
protected:
    // The sample report run whole to the printer name given.
    void RunSample(const std::string& printer) {
        SampleFormat(format);
        HookReport& r = PrinterReport(printer.c_str());
        SampleHooks(r);
        ASSERT_EQ(r.Run(), 1);
        EXPECT_TRUE(prompter.shown.empty()) << Utf8(prompter.shown.front().text);
    }
    void Keep(const fs::path& file) {
        fs::copy_file(file, ArtifactDir() / ("print_" + file.filename().string()),
                      fs::copy_options::overwrite_existing);
    }
};

TEST_F(FileTarget, PdfNameGetsTheWholeReportAsOneFile) {
    const fs::path pdf = dir / "report.pdf";
    RunSample("pdf:" + pdf.string());
    const PdfInfo info = ReadPdfInfo(pdf.string());
    ASSERT_TRUE(info.read) << pdf;
    Keep(pdf);
    ExpectSamplePdf(pdf.string(), info);
}

TEST_F(FileTarget, PngNameGetsOneImagePerPage) {
    RunSample("png:" + (dir / "page").string());
    for (const char* name : {"page-0001.png", "page-0002.png"}) {
        SCOPED_TRACE(name);
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString((dir / name).string()))) << "missing";
        Keep(dir / name);
        // 355.6 mm x 279.9 mm at 150 dpi.
        EXPECT_EQ(image.width(), 2100);
        EXPECT_EQ(image.height(), 1653);
        EXPECT_EQ(image.text("Title").toStdString(), "KESTA");
        // Rows of 25 pixels from the paper's top: the header in row 1 and
        // its rule through row 2, nothing in row 62, below the footer.
        auto ink = [&](int x1, int y1, int x2, int y2) {
            int dark = 0;
            for (int y = y1; y < y2; ++y)
                for (int x = x1; x < x2; ++x) dark += qGray(image.pixel(x, y)) < 128;
            return dark;
        };
        EXPECT_GT(ink(0, 0, 400, 25), 50);
        EXPECT_GT(ink(0, 36, 400, 39), 300);
        EXPECT_EQ(ink(0, 61 * 25, 2100, 62 * 25), 0);
    }
    EXPECT_FALSE(fs::exists(dir / "page-0003.png"));
}

TEST_F(FileTarget, FirstLineNumberIsTheTopRowOfThePaper) {
    JobHeader h;
    h.printer = "png:" + (dir / "first").string();
    h.firstLine = 3;
    ASSERT_EQ(PrintSpool(*RecordJob(h, {{"T,3,TOP", "T,5,LOW"}})), 1);
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString((dir / "first-0001.png").string())));
    // Rows of 25 pixels: line 3 in the first, line 5 in the third.
    auto dark = [&](int y1, int y2) {
        int n = 0;
        for (int y = y1; y < y2; ++y)
            for (int x = 0; x < 100; ++x) n += qGray(image.pixel(x, y)) < 128;
        return n;
    };
    EXPECT_GT(dark(0, 25), 20);
    EXPECT_EQ(dark(25, 50), 0);
    EXPECT_GT(dark(50, 75), 20);
}

TEST_F(FileTarget, LongFileNameIsRefusedNotCut) {
    // A printer name holds 99 bytes; a longer file name, in the format file
    // or from the program, would come out as another file if it were cut.
    const std::string folder = (dir / std::string(60, 'd')).string();
    fs::create_directories(folder);
    const std::string path = folder + "/" + std::string(40, 'f') + ".pdf";
    for (bool inFile : {true, false}) {
        SCOPED_TRACE(inFile ? "PRINTER_NAME" : "the program's name");
        prompter.shown.clear();
        SampleFormat(format);
        if (inFile) format.Set("OPTION", "PRINTER_NAME", "pdf:" + path);
        HookReport& r = PrinterReport(inFile ? "LPT" : ("pdf:" + path).c_str());
        SampleHooks(r);
        EXPECT_EQ(r.Run(), 0);
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_NE(prompter.shown[0].text.find("longer than 99 bytes"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

TEST_F(FileTarget, ClientKeepsItsLocaleAndGetsNoApplication) {
    // The print makes a Qt application, which would set the C locale from
    // the environment (here C.UTF-8), and ends it, so that the client (or
    // the preview) can make its own afterwards.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    JobHeader h;
    h.printer = "pdf:" + (dir / "locale.pdf").string();
    EXPECT_EQ(PrintSpool(*RecordJob(h, {{"T,1,x"}})), 1);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST_F(FileTarget, PaperLengthIsKeptWithinWhatAPaperCanBe) {
    struct Case {
        int pageLen, lineHeight;
        double lengthMm;
    };
    const Case cases[] = {
        {66, 167, 279.9},
        {200, 700, 3276.7},  // 35560 tenths: the longest user paper
        {66, 0, 1.0},        // no length at all: the shortest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pageLen * c.lineHeight);
        JobHeader h;
        const fs::path pdf = dir / ("len" + std::to_string(c.lineHeight) + ".pdf");
        h.printer = "pdf:" + pdf.string();
        h.pageLen = c.pageLen;
        h.lineHeight = c.lineHeight;
        EXPECT_EQ(PrintSpool(*RecordJob(h, {{"T,1,top"}})), 1);
        const PdfInfo info = ReadPdfInfo(pdf.string());
        ASSERT_TRUE(info.read);
        EXPECT_EQ(info.pages, 1);
        EXPECT_NEAR(info.heightPt, c.lengthMm * kPointsPerMm, 0.5);
        EXPECT_NEAR(info.widthPt, 355.6 * kPointsPerMm, 0.5);
    }
}

TEST_F(FileTarget, FilesThatCannotBeWrittenAreSystemErrors) {
    struct Case {
        std::string printer;
        const char* caption;
        const char* reason;
    };
    const std::string missing = (dir / "no-such-folder").string();
    const Case cases[] = {
        {"pdf:" + missing + "/r.pdf", "StartDoc", "No such file or directory"},
        {"png:" + missing + "/page", "StartDoc", "No such file or directory"},
        // Opened, but every write fails: not printed, though it began well.
        {"pdf:/dev/full", "EndDoc", "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        RecordingPrompter asked;
        JobHeader h;
        h.printer = c.printer;
        EXPECT_EQ(PrintSpool(*RecordJob(h, {{"T,1,x"}, {"T,1,y"}})), 0);
        EXPECT_EQ(LastPlatformError(), PlatformError::System) << "from the module, as it was";
        ASSERT_EQ(asked.shown.size(), 1u);
        EXPECT_EQ(asked.shown[0].caption, c.caption);
        EXPECT_NE(asked.shown[0].text.find(c.reason), std::string::npos) << asked.shown[0].text;
        EXPECT_EQ(asked.shown[0].buttons, Buttons::Ok);
    }
    EXPECT_FALSE(fs::exists(missing));
}

// A file target that is the format file itself, named by the program or by
// the file's PRINTER_NAME, through a link or as one of the pages of a PNG
// set: refused when the report is made, and the format file stays.
TEST_F(FileTarget, TheFormatFileIsNoTargetOfItsOwnReport) {
    SampleFormat(format);
    const std::string self = FormatPath();
    fs::create_symlink(self, dir / "link.pdf");
    WriteFile(dir / "page-0001.png", "png");
    fs::create_hard_link(self, dir / "page-0002.png");
    struct Case {
        std::string printer;    // given by the program
        std::string fileNames;  // PRINTER_NAME; empty: none
    };
    const Case cases[] = {
        {"pdf:" + self, ""},
        {"LPT", "pdf:" + (dir / "link.pdf").string()},
        {"png:" + (dir / "page").string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer + " " + c.fileNames);
        format.Set("OPTION", "PRINTER_NAME", c.fileNames);
        if (c.fileNames.empty()) format.Remove("OPTION", "PRINTER_NAME");
        const std::string before = ReadFile(FormatPath());
        for (int client : {0, 1}) {  // the printer constructor, the output one
            RecordingPrompter asked;
            std::optional<HookReport> r;
            if (client == 0)
                r.emplace(self.c_str(), c.printer.c_str());
            else
                r.emplace(self.c_str(),
                          KestaOutput{KestaOutput::Spool,
                                      c.fileNames.empty() ? c.printer.c_str() : nullptr, 0, 0});
            SampleHooks(*r);
            ASSERT_EQ(asked.shown.size(), 1u);
            EXPECT_NE(asked.shown[0].text.find("would write over the format file"),
                      std::string::npos)
                << asked.shown[0].text;
            EXPECT_EQ(r->Run(), 0);
            EXPECT_EQ(ReadFile(self), before);
        }
    }
    EXPECT_EQ(ReadFile(dir / "page-0001.png"), "png");
}

TEST_F(FileTarget, PrefixWithoutAFileIsNoPrinter) {
    for (const char* printer : {"pdf:", "png:"}) {
        RecordingPrompter asked;
        JobHeader h;
        h.printer = printer;
        EXPECT_EQ(PrintSpool(*RecordJob(h, {{"T,1,x"}})), 0);
        ASSERT_EQ(asked.shown.size(), 1u);
        EXPECT_EQ(asked.shown[0].text, Gbk("打印机[") + printer + Gbk("]未准备好！"));
    }
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

// 130 pages of 66 lines of 250 bytes: 2.1 MB of records, beyond the 2 MiB
// the spool once had.
std::vector<std::vector<std::string>> LongJob() {
    std::vector<std::vector<std::string>> pages(130);
    for (std::size_t p = 0; p < pages.size(); ++p)
        for (int line = 1; line <= 66; ++line) {
            std::string text = "page " + std::to_string(p + 1) + " line " + std::to_string(line);
            pages[p].push_back("T," + std::to_string(line) + "," + text + std::string(230, '.'));
        }
    pages.back().push_back("-,66,2,0,40");
    return pages;
}

RecordingDc Rendered(PageSpool& spool, int page) {
    RecordingDc dc;
    RenderPage(dc, 0, 0, spool, page, 1.0);
    return dc;
}

void ExpectSameDrawing(const RecordingDc& a, const RecordingDc& b) {
    EXPECT_EQ(a.calls, b.calls);
    ASSERT_EQ(a.texts.size(), b.texts.size());
    for (std::size_t i = 0; i < a.texts.size(); ++i) {
        EXPECT_EQ(a.texts[i].bytes, b.texts[i].bytes);
        EXPECT_EQ(a.texts[i].y, b.texts[i].y);
    }
    ASSERT_EQ(a.lines.size(), b.lines.size());
}

// The same long job in memory and in the file answers, draws and prints as
// one of its pages does in a spool of its own.
TEST_F(FileTarget, ALongSpoolIsAShortOneInMemoryOrInTheFile) {
    const auto pages = LongJob();
    JobHeader h;
    h.pageLen = 60;
    h.printer = "pdf:" + (dir / "short.pdf").string();
    PageSpool small;
    AppendJob(small, h, {pages.back()});
    ASSERT_EQ(PrintSpool(small), 1);

    std::optional<RecordingDc> middle;  // a page in the middle, as drawn from memory
    for (std::size_t threshold : {kSpoolMemoryThreshold, std::size_t{64} << 10}) {
        SCOPED_TRACE(threshold);
        PageSpool spool(kSpoolUnbounded, threshold);
        h.printer = "pdf:" + (dir / "long.pdf").string();
        AppendJob(spool, h, pages);
        ASSERT_GT(spool.Used(), 2 << 20);
        EXPECT_EQ(spool.InFile(), threshold < kSpoolMemoryThreshold);

        char name[100], face[20];
        GetPrinterName(spool, name);
        EXPECT_EQ(name, h.printer);
        EXPECT_EQ(GetPaperLength(spool), GetPaperLength(small));
        EXPECT_STREQ(GetFontFace(spool, face), GetFontFace(small, face));
        EXPECT_EQ(GetFontHeight(spool), GetFontHeight(small));
        EXPECT_EQ(GetFirstLineNum(spool), GetFirstLineNum(small));
        EXPECT_EQ(CountPages(spool), 130);
        ExpectSameDrawing(Rendered(spool, 130), Rendered(small, 1));
        if (!middle)
            middle.emplace(Rendered(spool, 64));
        else
            ExpectSameDrawing(Rendered(spool, 64), *middle);

        ASSERT_EQ(PrintSpool(spool), 1);
        const PdfInfo info = ReadPdfInfo((dir / "long.pdf").string());
        EXPECT_EQ(info.pages, 130);
        EXPECT_NEAR(info.heightPt, ReadPdfInfo((dir / "short.pdf").string()).heightPt, 0.01);
        EXPECT_EQ(PdfText((dir / "long.pdf").string(), 130, 130),
                  PdfText((dir / "short.pdf").string(), 1, 1));
    }
}

// The files of a print go in place only whole: a print that fails on the
// way (a file-size limit stands in for a full disk) leaves the old files as
// they were and nothing of its own; one that succeeds leaves exactly its
// own pages, the higher pages of an older, longer set removed.
TEST_F(FileTarget, OutputsTakeTheirPlaceOnlyWhole) {
    const std::vector<std::vector<std::string>> twoPages = {{"T,1,new one"}, {"T,1,new two"}};
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const bool pdf : {true, false}) {
        SCOPED_TRACE(pdf ? "pdf" : "png");
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
        std::vector<std::string> old;
        if (pdf) {
            old = {"r.pdf"};
        } else {
            for (int n = 1; n <= 5; ++n) old.push_back("r-000" + std::to_string(n) + ".png");
        }
        // Modes no umask gives: a replacement keeps the old file's.
        const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
        for (const auto& name : old) {
            WriteFile(dir / name, "old " + name);
            fs::permissions(dir / name, mode);
        }
        JobHeader h;
        h.printer = (pdf ? "pdf:" : "png:") + (dir / (pdf ? "r.pdf" : "r")).string();

        RecordingPrompter asked;
        int printed;
        {
            FileSizeLimit limit(4096);
            printed = PrintSpool(*RecordJob(h, twoPages));
        }
        EXPECT_EQ(printed, 0);
        ASSERT_EQ(asked.shown.size(), 1u);
        EXPECT_NE(asked.shown[0].text.find("File too large"), std::string::npos)
            << asked.shown[0].caption << ": " << asked.shown[0].text;
        EXPECT_EQ(listing(), old);
        for (const auto& name : old) EXPECT_EQ(ReadFile(dir / name), "old " + name);

        ASSERT_EQ(PrintSpool(*RecordJob(h, twoPages)), 1);
        if (pdf) {
            EXPECT_EQ(listing(), old);
            EXPECT_EQ(ReadPdfInfo((dir / "r.pdf").string()).pages, 2);
        } else {
            EXPECT_EQ(listing(), (std::vector<std::string>{"r-0001.png", "r-0002.png"}));
            EXPECT_EQ(ReadFile(dir / "r-0002.png").substr(0, 4), "\x89PNG");
        }
        const std::vector<std::string> replaced =
            pdf ? old : std::vector<std::string>{"r-0001.png", "r-0002.png"};
        for (const auto& name : replaced)
            EXPECT_EQ(static_cast<unsigned>(fs::status(dir / name).permissions()),
                      static_cast<unsigned>(mode))
                << name;
    }
}

// A PDF or a page with another hard link stays one file: both names show
// the new output (the policy file mode follows too).
TEST_F(FileTarget, AHardLinkedFileGetsTheNewOutputUnderEveryName) {
    for (const bool pdf : {true, false}) {
        SCOPED_TRACE(pdf ? "pdf" : "png");
        const fs::path target = dir / (pdf ? "r.pdf" : "r-0001.png");
        const fs::path other = dir / (pdf ? "other.pdf" : "other.png");
        WriteFile(target, "old");
        fs::create_hard_link(target, other);
        JobHeader h;
        h.printer = (pdf ? "pdf:" : "png:") + (dir / (pdf ? "r.pdf" : "r")).string();
        RecordingPrompter asked;
        ASSERT_EQ(PrintSpool(*RecordJob(h, {{"T,1,new"}})), 1);
        EXPECT_EQ(fs::hard_link_count(other), 2u);
        EXPECT_EQ(ReadFile(other), ReadFile(target));
        EXPECT_EQ(ReadFile(other).substr(0, 4), pdf ? "%PDF" : "\x89PNG");
    }
}

}  // namespace
}  // namespace kesta::test
