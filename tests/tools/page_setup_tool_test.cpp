// SPDX-License-Identifier: Apache-2.0
// kesta run's page setup options: the paper, orientation, margins and fit of
// the drawn pages, over the format file's, and the values it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cups_test_server.h"
#include "pdf_tools.h"
#include "tool_runner.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

// Runs the built kesta command as a separate process and judges it by exit status, by its messages
// and by the files or print jobs it leaves. Each test works in its own TempDir, so paths are new
// and a missing output file means something. Finished PDFs are measured with outside programs
// (pdftotext, pdftoppm, pdfimages) rather than by the engine's own account. The format files
// written here have findings checked by line number, so adding or removing a line in their text
// shifts the expected numbers. The two tests that use printers need the CUPS fixture and skip
// themselves without it.
TEST(ToolPageSetup, LedgerLandsOnA4LandscapeInsideTheMargins) {
    TempDir dir;
    const std::string pdf = (dir / "ledger.pdf").string();
    // Margins are counted in tenths of a millimetre, so 100 is the 10 mm that the checks below
    // measure.
    const ToolResult r = RunTool(
        {"run", Example("ledger/ledger.fmt").string(), Example("ledger/ledger.json").string(), "-q",
         "--pdf", pdf, "--paper", "a4", "--landscape", "--fit", "width", "--margins", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    const PdfInfo info = ReadPdfInfo(pdf);
    EXPECT_NEAR(info.widthPt, 297 * kPointsPerMm, 1);
    EXPECT_NEAR(info.heightPt, 210 * kPointsPerMm, 1);
    // The words of the first line: x from the 10 mm margin on, none past
    // the right one.
    std::string html;
    ASSERT_TRUE(RunProgram({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"}, &html));
    // On a page without words these starting values remain: the left check would then pass, but
    // right stays 0 and the last check fails.
    double left = 1e9, right = 0;
    for (std::size_t at = 0; (at = html.find("<word xMin=\"", at)) != std::string::npos;) {
        // Steps over the 12 characters of the matched text, so that stod starts on the number and
        // the next search cannot find the same word again. stod stops by itself at the closing
        // quote.
        at += 12;
        left = std::min(left, std::stod(html.substr(at)));
        const std::size_t x = html.find("xMax=\"", at);
        right = std::max(right, std::stod(html.substr(x + 6)));
    }
    // Half a point of slack for rounding. The right limit is the 297 mm page less its 10 mm
    // margin, 287 mm.
    EXPECT_GE(left, 10 * kPointsPerMm - 0.5);
    EXPECT_LE(right, 287 * kPointsPerMm + 0.5);
    EXPECT_GT(right, 250 * kPointsPerMm);  // scaled up to the width, not left at its size
}

TEST(ToolPageSetup, ValuesNoneOfTheFilesAreRefusedBeforeAnyOutput) {
    TempDir dir;
    const std::string pdf = (dir / "x.pdf").string();
    struct Case {
        std::vector<std::string> options;
        const char* said;
    };
    // The messages name the setting as a format file spells it (PAPER=A7), not the option typed.
    // The margins case fails for its unit: the value is a bare number of tenths.
    for (const Case& c : {Case{{"--paper", "A7"}, "PAPER=A7 is not a page setup: A3, A4"},
                          Case{{"--fit", "stretch"}, "FIT=stretch"},
                          Case{{"--margins", "10mm"}, "MARGINS(0.1mm)=10mm"}}) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args = {"run",
                                         Example("ledger/ledger.fmt").string(),
                                         Example("ledger/ledger.json").string(),
                                         "-q",
                                         "--pdf",
                                         pdf};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolResult r = RunTool(args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // The path is the same for all three cases and is not removed between them, so a file left
        // by one case fails the later ones too.
        EXPECT_FALSE(fs::exists(pdf));
    }
}

TEST(ToolPageSetup, CheckNamesTheValuesTheEngineRefuses) {
    TempDir dir;
    const std::string head =
        "[PRINTER_COMMANDS]\nFIRST_LINE_NUMBER=1\nCHANGE_PAGE=12\nPRINTER_START=27\n"
        "PRINTER_END=27\nSET_PAGE_SIZE=27\n[OPTION]\nPAUSE_BETWEEN_PAGES=0\n[PAPER]\n"
        "PAGE_SIZE=66\nHEADER_BEGIN=1\nDETAIL_BEGIN=5\nFOOTER_BEGIN=60\n";
    const std::string good = (dir / "good.fmt").string();
    // The mixed case of the values is deliberate input: Continuous-Half, landscape and PAGE must
    // all be accepted, as must two margins separated by a comma.
    WriteFile(good, Crlf(head + "PAPER=Continuous-Half\nORIENTATION=landscape\n"
                                "MARGINS(0.1mm)=50,100\nFIT=PAGE\n"));
    ToolResult r = RunTool({"check", good});
    EXPECT_EQ(r.status, 0) << r.out;
    // Compares the whole output, so even one extra finding or notice fails.
    EXPECT_EQ(r.out, good + ": no findings\n");

    const std::string bad = (dir / "bad.fmt").string();
    WriteFile(bad, Crlf(head + "PAPER=A9\nORIENTATION=sideways\nMARGINS(0.1mm)=5mm\nFIT=all\n"));
    r = RunTool({"check", bad});
    EXPECT_EQ(r.status, 1);
    // All four lines are sought in the output of one run: check has to go on after the first bad
    // value.
    for (const char* line :
         {":14: PAPER=A9 is not a page setup (A3, A4,",
          ":15: ORIENTATION=sideways is not a page setup (PORTRAIT or LANDSCAPE)",
          ":16: MARGINS(0.1mm)=5mm is not a page setup", ":17: FIT=all"})
        EXPECT_NE(r.out.find(bad + line), std::string::npos) << line << "\n" << r.out;
}

// A form under the fields that cannot be opened, or is no PNG, JPEG or PDF,
// is a finding on its line; one beside the format file is found there.
TEST(ToolPageSetup, CheckOpensTheFormAsTheEngineWould) {
    TempDir dir;
    const std::string head =
        "[PRINTER_COMMANDS]\nFIRST_LINE_NUMBER=1\nCHANGE_PAGE=12\nPRINTER_START=27\n"
        "PRINTER_END=27\nSET_PAGE_SIZE=27\n[OPTION]\nPAUSE_BETWEEN_PAGES=0\n[PAPER]\n"
        "PAGE_SIZE=66\nHEADER_BEGIN=1\nDETAIL_BEGIN=5\nFOOTER_BEGIN=60\n";
    // The eight signature bytes of a PNG followed by text that is no image data. Since no finding
    // is expected, the form is recognised by how it begins, without being decoded.
    WriteFile(dir / "form.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
    WriteFile(dir / "notes.txt", "not a picture");
    struct Case {
        const char* form;
        std::string said;  // "" for no findings
    };
    for (const Case& c :
         {Case{"form.png", ""},
          Case{"none.png", ":14: FORM_IMAGE: cannot open the background " +
                               (dir / "none.png").string() + ": No such file or directory"},
          Case{"notes.txt", ":14: FORM_IMAGE: the background " + (dir / "notes.txt").string() +
                                " is neither a PNG, a JPEG nor a PDF file"}}) {
        SCOPED_TRACE(c.form);
        const std::string fmt = (dir / "f.fmt").string();
        // The form is named without a folder, and RunTool is given no working directory, so
        // form.png can only be found by looking beside the format file.
        WriteFile(fmt, Crlf(head + "FORM_IMAGE=" + c.form + "\n"));
        const ToolResult r = RunTool({"check", fmt});
        if (c.said.empty()) {
            EXPECT_EQ(r.out, fmt + ": no findings\n");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(fmt + c.said), std::string::npos) << r.out;
    }
}

// What gives a wrong form without a word: check names it, and run stops on
// it before any output unless forced.
TEST(ToolFormFindings, CheckFlagsThemAndRunStopsUnlessForced) {
    TempDir dir;
    const std::string fmt = (dir / "form.fmt").string();
    WriteFile(fmt, Gbk(Crlf("[PRINTER_COMMANDS]\nFIRST_LINE_NUMBER=1\nCHANGE_PAGE=12\n"
                            "[PAPER]\nPAGE_SIZE=10\nHEADER_BEGIN=1\nDETAIL_BEGIN=2\n"
                            "FOOTER_BEGIN=9\nLINE_HEIGHT(DEFAULT/10)=10\n"
                            "[OPTION]\nPAUSE_BETWEEN_PAGES=0\nDIRECT_TO_PRINTER=0\n"
                            "[FONT]\nHEIGHT=12\n"
                            "[行]\n数量=%d\n单价=%10.2f\n名称=%s\nLINES=1\n"
                            "@(数量)@(单价) @(名称)\n")));
    ToolResult r = RunTool({"check", fmt});
    EXPECT_EQ(r.status, 1);
    for (const char* finding :
         {":14: the font (HEIGHT=12) is higher than the line (LINE_HEIGHT(DEFAULT/10)=10): "
          "drawn pages",
          ":20: @(数量) (\"%d\") runs into @(单价): its format sets no width",
          ":18: the format of 名称 (\"%s\") keeps no text"})
        EXPECT_NE(r.out.find(fmt + finding), std::string::npos) << finding << "\n" << r.out;

    const std::string data = (dir / "form.json").string();
    WriteFile(data,
              "{\"header\": {\"section\": \"行\", \"values\": {\"数量\": 12, "
              "\"单价\": 3.5, \"名称\": \"甲\"}}}\n");
    const std::string out = (dir / "out.txt").string();
    // No --force yet: the findings must stop the run with status 1 and leave no output file.
    r = RunTool({"run", fmt, data, "-q", "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kesta: " + fmt + ":20: @(数量)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force runs it all the same"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    // The same command with --force: the findings are still told, now as warnings, and the report
    // is made.
    r = RunTool({"run", fmt, data, "-q", "-o", out, "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kesta: warning: " + fmt + ":14: the font"), std::string::npos) << r.err;
    // %d gives "12" and %10.2f gives six spaces and "3.50"; the last space is the one before
    // @(名称). The part compared is plain ASCII, so the report's encoding does not matter.
    EXPECT_NE(ReadFile(out).find("12      3.50 "), std::string::npos);
}

// kesta printers shows each printer's offsets, and the entries of names it
// does not list; kesta calibrate prints the ruler page the user reads them from.
TEST(ToolPrinterOffsets, PrintersShowsTheOffsetsAndCalibratePrintsARuler) {
    if (!UseTestCupsServer()) GTEST_SKIP() << "the CUPS fixture does not run";
    TempDir config;
    fs::create_directories(config / "kesta");
    WriteFile(config / "kesta" / "printers.conf",
              std::string("[") + kRawQueue +
                  "]\nCOLUMN_OFFSET=2\nLINE_OFFSET=1\n[pdf:*]\nX_OFFSET(0.1mm)=-5\nBAD=1\n");
    // Points the command at this test's configuration folder, so a printers.conf of the user
    // running the tests has no influence.
    const std::string home = "XDG_CONFIG_HOME=" + config.path().string();
    ToolResult r = RunTool({"printers"}, "", {}, std::chrono::seconds(60), {home});
    const std::string conf = (config / "kesta" / "printers.conf").string();
    EXPECT_NE(r.out.find(std::string(kRawQueue) +
                         "\toffset x 0, y 0 (0.1 mm), columns 2, lines 1 (" + conf + ":1)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("pdf:*\t(printers.conf)\toffset x -5, y 0 (0.1 mm), columns 0, lines 0 (" +
                         conf + ":4)\n"),
              std::string::npos)
        << r.out;
    // The unknown key costs only a warning: the X offset in the same section was still read, as
    // the -5 above shows.
    EXPECT_NE(r.err.find("warning: " + conf + ":6: unknown key BAD; passed over"),
              std::string::npos)
        << r.err;

    TempDir dir;
    const std::string pdf = (dir / "ruler.pdf").string();
    // The target matches the pdf:* section, so the ruler is drawn with that section's offset of
    // -5, half a millimetre to the left.
    r = RunTool({"calibrate", "pdf:" + pdf}, "", {}, std::chrono::seconds(60), {home});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string units;
    // The last digit of each column number, 1 to 9 and then 0, over 136 columns. It must be found
    // as one unbroken string, so a lost or wrapped column fails.
    for (int c = 1; c <= 136; ++c) units += static_cast<char>('0' + c % 10);
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find(units), std::string::npos) << text;
    EXPECT_NE(text.find("65 +     |"), std::string::npos) << text;
    // The millimetre scale along the top edge, moved by pdf:*'s -0.5 mm: a
    // tick at 9.5 mm from the edge where 10 mm was asked, none at 10.
    ASSERT_TRUE(RunProgram({"pdftoppm", "-r", "254", "-gray", "-singlefile", "-x", "0", "-y", "0",
                            "-W", "400", "-H", "20", pdf, (dir / "top").string()}));
    const std::string pgm = ReadFile(dir / "top.pgm");
    // Guards the subtraction below, which would wrap round on a file shorter than the pixels.
    ASSERT_GT(pgm.size(), 400u * 20);
    // With -gray each pixel is one byte, so the last 400 * 20 bytes are the picture, whatever the
    // length of the header before them.
    const std::string pixels = pgm.substr(pgm.size() - 400 * 20);
    // At 254 dots per inch a pixel is exactly 0.1 mm, so row 10 lies 1 mm down. The cast to
    // unsigned char matters: where char is signed, white would turn negative and pass for the
    // darkest.
    auto darkest = [&](int from, int to) {  // columns in 0.1 mm, the row at 1 mm
        int least = 255;
        for (int x = from; x <= to; ++x)
            least =
                std::min(least, static_cast<int>(static_cast<unsigned char>(pixels[10 * 400 + x])));
        return least;
    };
    // 10 mm less 0.5 mm is column 95, with a pixel either side for blurred edges. The near-white
    // reading round column 100 shows that the tick moved and is not merely wide.
    EXPECT_LT(darkest(94, 96), 160);
    EXPECT_GT(darkest(99, 101), 240);
    EXPECT_LT(darkest(194, 196), 160);  // and each millimetre on
    EXPECT_EQ(RunTool({"calibrate"}).status, 2);
}

// --background puts a form under the fields of a PDF; --print-background
// sends it to a printer too, which without it gets the fields alone.
TEST(ToolPageSetup, BackgroundGoesToAPrinterOnlyWithPrintBackground) {
    if (!UseTestCupsServer()) GTEST_SKIP() << "the CUPS fixture does not run";
    TempDir dir;
    const std::string form = (dir / "form").string();
    ToolResult r = RunTool({"run", Example("cheque/blank_form.fmt").string(),
                            Example("cheque/blank_form.json").string(), "-q", "--png", form});
    ASSERT_EQ(r.status, 0) << r.err;
    // Counts line ends and takes off the two heading lines: five lines mean three images. Output
    // shorter than the heading counts as none, which keeps the unsigned subtraction from wrapping.
    auto images = [](const std::string& pdf) {
        std::string list;
        EXPECT_TRUE(RunProgram({"pdfimages", "-list", pdf}, &list));
        std::size_t n = 0;  // the rows of images, after the two of the heading
        for (char c : list) n += c == '\n';
        return n >= 2 ? n - 2 : 0;
    };
    const std::vector<std::string> run = {"run",
                                          Example("cheque/cheque_form.fmt").string(),
                                          Example("cheque/cheque.json").string(),
                                          "-q",
                                          "--background",
                                          form + "-0001.png"};
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        std::vector<std::string> args = run;
        args.push_back(std::string("--print=") + kPdfQueue);
        if (asked) args.push_back("--print-background");
        // Counted before the run, so that WaitForNewJob can tell this run's job from those already
        // there, including the one from the first pass of the loop.
        const std::size_t before = JobFiles(kPdfQueue).size();
        r = RunTool(args, "", {}, std::chrono::seconds(60));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string job = WaitForNewJob(kPdfQueue, before);
        ASSERT_FALSE(job.empty());
        EXPECT_EQ(images(job), asked ? 3u : 0u);  // one cheque a page
    }
    // No --print-background here: a PDF file gets the form from --background alone.
    std::vector<std::string> args = run;
    args.insert(args.end(), {"--pdf", (dir / "c.pdf").string()});
    r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(images((dir / "c.pdf").string()), 3u);
    // Index 5 is the value after --background in run, so a change to the order of that list has to
    // be followed here.
    args[5] = (dir / "none.png").string();
    r = RunTool(args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot open the background " + args[5] + ": No such file"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace kesta::test
