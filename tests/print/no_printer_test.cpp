// SPDX-License-Identifier: Apache-2.0
// A preview without any printer: the report is made and shown all the same,
// and printing from it says why it cannot instead of asking again and again
// whether an unnamed printer is ready.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kesta_error.h"
#include "render/recorded_job.h"
#include "report/report_fixture.h"
#include "spool/print_job.h"

namespace kesta::test {
namespace {

using I = Internals;

class NoPrinter : public ReportTest {
protected:
    void SetUp() override {
        // No default anywhere: no variable names one, no server answers.
        unsetenv("LPDEST");
        unsetenv("PRINTER");
        setenv("CUPS_SERVER", "127.0.0.1:9", 1);
    }
};

TEST_F(NoPrinter, PreviewIsMadeWhereAPrintIsRefused) {
    format.SpoolMode().Client("Row", {"x"});
    for (const char* preview : {"1", "0"}) {
        SCOPED_TRACE(std::string("PREVIEW=") + preview);
        format.Set("OPTION", "PREVIEW", preview);
        report.reset();
        report.emplace(FormatPath().c_str(), static_cast<const char*>(nullptr));
        EXPECT_EQ(I::failed(*report), preview[0] == '1' ? 0 : 1);
        EXPECT_EQ(I::printerName(*report), "");
    }
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(NoPrinter, PrintingSaysWhyOnceAndAsksNothing) {
    JobHeader h;
    h.printer = "";
    auto spool = RecordJob(h, {{"T,1,x"}});
    EXPECT_EQ(PrintSpool(*spool), 0);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text,
              Gbk("没有可用的打印机：既没有指定打印机，系统也没有默认打印机。"));
    EXPECT_EQ(prompter.shown[0].buttons, Buttons::Ok);
    EXPECT_EQ(LastError(), ErrorCode::Printer);
    EXPECT_NE(std::string(LastErrorString()).find("no printer"), std::string::npos);
}

}  // namespace
}  // namespace kesta::test
