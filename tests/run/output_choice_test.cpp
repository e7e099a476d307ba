// SPDX-License-Identifier: Apache-2.0
// The output a client chooses with KestaOutput: one format file, written for
// one mode and naming its own printer, run in each mode without an edit.
// Each run must give what the format file's own settings give for that mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "direct_report.h"
#include "pdf_tools.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

class OutputChoice : public DirectReportTest {
protected:
    void SetUp() override {
        DirectReportTest::SetUp();
        HeadBodyFootSections();
        format.Paper(10, 1, 3, 9);
    }
    // The report on the format file as it stands, to the output chosen.
    int RunTo(const KestaOutput& output) {
        report.emplace(FormatPath().c_str(), output);
        HeadBodyFootHooks(*report, 8);
        return report->Run();
    }
    // The same report through the file-mode constructor.
    std::string FileModeBytes() {
        report.emplace(FormatPath().c_str(), (dir / "twin.txt").c_str(), 0);
        HeadBodyFootHooks(*report, 8);
        EXPECT_EQ(report->Run(), 1);
        return ReadFile(dir / "twin.txt");
    }
};

TEST_F(OutputChoice, DirectToTheNamedQueueWhateverTheFileSays) {
    // Written for spool mode on a printer that does not exist.
    format.SpoolMode().Set("OPTION", "PRINTER_NAME", "no-such-printer");
    ASSERT_EQ(RunTo({KestaOutput::Direct, kRawQueue, 0, 0}), 1);
    std::string job = NextJob(true);
    format.Set("OPTION", "DIRECT_TO_PRINTER", "1").Set("OPTION", "PRINTER_NAME", kRawQueue);
    report.emplace(FormatPath().c_str(), nullptr);
    HeadBodyFootHooks(*report, 8);
    ASSERT_EQ(report->Run(), 1);
    EXPECT_EQ(job, NextJob(true));
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(OutputChoice, FileCreatesOrAppendsLikeTheFileModeConstructor) {
    format.SpoolMode().Set("OPTION", "PREVIEW", "1").Set("OPTION", "PRINTER_NAME", "nowhere");
    const std::string expected = FileModeBytes();
    ASSERT_FALSE(expected.empty());
    for (int append : {0, 1}) {
        SCOPED_TRACE(append);
        ASSERT_EQ(RunTo({KestaOutput::File, OutPath().c_str(), 0, append}), 1);
    }
    EXPECT_EQ(Out(), expected + expected);
    EXPECT_EQ(Internals::spool(*report), nullptr) << "a file-mode run needs no spool";
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(OutputChoice, SpoolToAPdfFromAFileWrittenForAPrinter) {
    format.Set("OPTION", "DIRECT_TO_PRINTER", "1").Set("OPTION", "PRINTER_NAME", kRawQueue);
    const fs::path pdf = dir / "report.pdf";
    const std::string target = "pdf:" + pdf.string();
    ASSERT_EQ(RunTo({KestaOutput::Spool, target.c_str(), 0, 0}), 1);
    PdfInfo info = ReadPdfInfo(pdf.string());
    ASSERT_TRUE(info.read);
    EXPECT_EQ(info.pages, 2);
    EXPECT_NE(PdfText(pdf.string(), 1, 1).find("body 6"), std::string::npos);
    EXPECT_EQ(JobFiles(kRawQueue).size(), before) << "nothing went to the file's printer";
}

TEST_F(OutputChoice, ANameOver99BytesIsRefusedNotCut) {
    // A cut name would print somewhere else, and so would the file's own printer.
    format.Set("OPTION", "DIRECT_TO_PRINTER", "1").Set("OPTION", "PRINTER_NAME", kRawQueue);
    for (KestaOutput::Mode mode : {KestaOutput::Direct, KestaOutput::Spool}) {
        for (std::size_t size : {99u, 100u}) {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(size));
            prompter.shown.clear();
            const std::string name(size, 'q');
            report.emplace(FormatPath().c_str(), KestaOutput{mode, name.c_str(), 0, 0});
            if (size == 99) {
                EXPECT_EQ(Internals::printerName(*report), name);
                EXPECT_TRUE(prompter.shown.empty());
                continue;
            }
            EXPECT_EQ(Internals::failed(*report), 1);
            ASSERT_EQ(prompter.shown.size(), 1u);
            EXPECT_EQ(prompter.shown[0].text,
                      "the printer name given by the program is longer than 99 bytes; it is not "
                      "used");
            EXPECT_EQ(report->Run(), 0);
        }
    }
    EXPECT_EQ(JobFiles(kRawQueue).size(), before);
}

TEST_F(OutputChoice, AnUnknownModeFailsTheObject) {
    EXPECT_EQ(RunTo({static_cast<KestaOutput::Mode>(7), nullptr, 0, 0}), 0);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(Utf8(prompter.shown[0].text), "输出文件打开方式不对！");
}

}  // namespace
}  // namespace kesta::test
