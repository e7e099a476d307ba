// SPDX-License-Identifier: Apache-2.0
// The calling thread's last error, as a client reads it through
// kesta_error.h after a call that returned 0: one case for each code a
// report can meet, with the format file's path and line where they are known.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kesta_error.h"
#include "kesta_hooks.h"
#include "platform/qt_module.h"
#include "report/report_fixture.h"
#include "report_access.h"
#include "test_support.h"

namespace kesta::test {
namespace {

struct Seen {
    ErrorCode code;
    std::string text, path, section, placeholder;
    int line;
};

Seen Read() {
    return {LastError(),        LastErrorString(),      LastErrorPath(),
            LastErrorSection(), LastErrorPlaceholder(), LastErrorLine()};
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class LastErrorTest : public ::testing::Test {
protected:
    std::string Write(const FormatBuilder& b) { return b.Write(dir / "r.fmt"); }
    std::string Out() const { return (dir / "out.txt").string(); }
    TempDir dir;
    RecordingPrompter prompter;  // cancels every question
};

// Body commits section name once with N bound.
void CommitOnce(HookReport& r, const char* name) {
    r.detail = [name](HookReport& h) {
        h.KST_Begin(name);
        h.KST_Int("N") = 1;
        return h.KST_Commit();
    };
}

// The failures a constructor meets, read right after it.
TEST_F(LastErrorTest, AFailedConstructorSaysWhatAndWhere) {
    const std::string missing = (dir / "none.fmt").string();
    {
        HookReport r(missing.c_str(), Out().c_str(), 0);
        Seen e = Read();
        EXPECT_EQ(e.code, ErrorCode::FormatFile);
        EXPECT_EQ(e.path, missing);
        EXPECT_TRUE(Has(e.text, missing) && Has(e.text, "No such file")) << e.text;
        EXPECT_EQ(r.Run(), 0);
        EXPECT_EQ(LastError(), ErrorCode::FormatFile) << "the run says why it cannot run";
    }
    {
        // Line 3 of a UTF-8 file is no UTF-8.
        const std::string path = (dir / "bad.fmt").string();
        WriteFile(path, "[OPTION]\r\nENCODING=UTF-8\r\nX=\xff\xfe\r\n");
        HookReport r(path.c_str(), Out().c_str(), 0);
        Seen e = Read();
        EXPECT_EQ(e.code, ErrorCode::FormatFile);
        EXPECT_EQ(e.path, path);
        EXPECT_EQ(e.line, 3);
        EXPECT_TRUE(Has(e.text, "line 3") && Has(e.text, "not UTF-8")) << e.text;
    }
    {
        const std::string path = Write(FormatBuilder().Remove("PAPER", "PAGE_SIZE"));
        HookReport r(path.c_str(), Out().c_str(), 0);
        Seen e = Read();
        EXPECT_EQ(e.code, ErrorCode::Setting);
        EXPECT_EQ(e.path, path);
        EXPECT_EQ(e.section, "PAPER");
        EXPECT_EQ(e.placeholder, "PAGE_SIZE");
    }
    {
        // The file that cannot be made: its folder is missing.
        const std::string out = (dir / "no" / "out.txt").string();
        HookReport r(Write(FormatBuilder()).c_str(), out.c_str(), 0);
        Seen e = Read();
        EXPECT_EQ(e.code, ErrorCode::Output);
        EXPECT_TRUE(Has(e.text, out) && Has(e.text, "No such file")) << e.text;
    }
    {
        HookReport r(Write(FormatBuilder()).c_str(), Out().c_str(), 2);
        EXPECT_EQ(LastError(), ErrorCode::Argument) << LastErrorString();
    }
    // A good report made after clears it, and the failed one still says
    // its own reason when it is run.
    HookReport failed(missing.c_str(), Out().c_str(), 0);
    HookReport good(Write(FormatBuilder()).c_str(), Out().c_str(), 0);
    EXPECT_EQ(LastError(), ErrorCode::None);
    EXPECT_EQ(LastErrorString(), std::string());
    EXPECT_EQ(failed.Run(), 0);
    EXPECT_EQ(LastError(), ErrorCode::FormatFile);
    EXPECT_EQ(LastErrorPath(), missing);
}

// A misspelt section name shows nothing: the commit returns 0, and the last
// error names the section; the run that stops on it keeps that reason.
TEST_F(LastErrorTest, AMisspeltSectionIsNamed) {
    const std::string path = Write(FormatBuilder().Client("Body", {"n @(N)"}, {{"N", "%d"}}));
    HookReport r(path.c_str(), Out().c_str(), 0);
    int committed = -1;
    r.detail = [&committed](HookReport& h) {
        h.KST_Begin("Bdoy");
        committed = h.KST_Commit();
        return committed;
    };
    EXPECT_EQ(r.Run(), 0);
    EXPECT_EQ(committed, 0);
    Seen e = Read();
    EXPECT_EQ(e.code, ErrorCode::Section);
    EXPECT_EQ(e.section, "Bdoy");
    EXPECT_EQ(e.path, path);
    EXPECT_TRUE(Has(e.text, "[Bdoy]")) << e.text;
    EXPECT_TRUE(prompter.shown.empty());
}

// The failures a run meets, each from a small file, read after Run().
TEST_F(LastErrorTest, AFailedRunSaysWhy) {
    struct Case {
        const char* name;
        FormatBuilder file;
        std::function<void(HookReport&)> hooks;
        ErrorCode code;
        const char* inText;
    };
    const Case cases[] = {
        {"a hook stops the run", FormatBuilder().Client("Body", {"n"}),
         [](HookReport& r) { r.detail = [](HookReport&) { return 0; }; }, ErrorCode::Stopped,
         "PrintDetail"},
        {"a line above the current one", FormatBuilder().Client("Body", {"n"}),
         [](HookReport& r) { r.detail = [](HookReport& h) { return h.GotoLine(2); }; },
         ErrorCode::Page, "line 2"},
        {"no page change codes", FormatBuilder().Remove("PRINTER_COMMANDS", "CHANGE_PAGE"),
         [](HookReport&) {}, ErrorCode::Setting, "CHANGE_PAGE"},
        {"a section shorter than its LINES",
         FormatBuilder().Raw(Gbk("[Body]\r\nN=%d\r\nLINES=3\r\nn @(N)\r\n")),
         [](HookReport& r) { CommitOnce(r, "Body"); }, ErrorCode::Section, "LINES=3"},
    };
    for (const Case& c : cases) {
        HookReport r(Write(c.file).c_str(), Out().c_str(), 0);
        c.hooks(r);
        EXPECT_EQ(r.Run(), 0) << c.name;
        EXPECT_EQ(LastError(), c.code) << c.name << ": " << LastErrorString();
        EXPECT_TRUE(Has(LastErrorString(), c.inText)) << c.name << ": " << LastErrorString();
    }
    // The section's LINES stands on line 13 of that last file.
    EXPECT_EQ(LastErrorLine(), 13);
    EXPECT_EQ(LastErrorSection(), std::string("Body"));
}

// Output the file system refuses while the report is written.
TEST_F(LastErrorTest, AFailedWriteNamesTheFileAndTheReason) {
    HookReport r(Write(FormatBuilder()).c_str(), Out().c_str(), 0);
    int result;
    {
        FileSizeLimit limit(16);
        result = r.Run();
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastError(), ErrorCode::Output);
    EXPECT_TRUE(Has(LastErrorString(), Out()) && Has(LastErrorString(), "File too large"))
        << LastErrorString();
}

// A spool-mode print at once: no such printer, more pages than allowed, and
// a PDF that cannot be written.
TEST_F(LastErrorTest, AFailedPrintSaysWhy) {
    struct Case {
        const char* name;
        std::string printer;
        FormatBuilder file;
        ErrorCode code;
        std::string inText;
    };
    const std::string pdf = (dir / "no" / "r.pdf").string();
    const Case cases[] = {
        {"no such printer", "kesta-no-such-printer", FormatBuilder().SpoolMode(),
         ErrorCode::Printer, "kesta-no-such-printer"},
        {"PDF not written", "pdf:" + pdf, FormatBuilder().SpoolMode(), ErrorCode::Output, pdf},
        {"spool limit", "pdf:" + (dir / "r.pdf").string(),
         FormatBuilder().SpoolMode().Paper(10, 1, 2, 9).Set("OPTION", "SPOOL_LIMIT(pages)", "1"),
         ErrorCode::Spool, "SPOOL_LIMIT"},
    };
    for (const Case& c : cases) {
        FormatBuilder file = c.file;
        file.Client("Body", {"n @(N)"}, {{"N", "%d"}});
        HookReport r(Write(file).c_str(), c.printer.c_str());
        r.detail = [](HookReport& h) {
            for (int i = 0; i < 20; ++i) {
                h.KST_Begin("Body");
                h.KST_Int("N") = i;
                if (!h.KST_Commit()) return 0;
            }
            return 1;
        };
        EXPECT_EQ(r.Run(), 0) << c.name;
        EXPECT_EQ(LastError(), c.code) << c.name << ": " << LastErrorString();
        EXPECT_TRUE(Has(LastErrorString(), c.inText)) << c.name << ": " << LastErrorString();
    }
}

// A direct-mode printer name that no way of printing takes.
TEST_F(LastErrorTest, APrinterNameThatCannotBeUsed) {
    HookReport r(Write(FormatBuilder()).c_str(), "socket://");
    EXPECT_EQ(r.Run(), 0);
    EXPECT_EQ(LastError(), ErrorCode::Printer) << LastErrorString();
    EXPECT_NE(LastErrorString(), std::string());
}

// A print with no printer named and none by default fails silently in the
// constructor; the last error says so.  (A preview opens without one.)
TEST_F(LastErrorTest, APrintWithNoPrinter) {
    const std::string path = Write(FormatBuilder().SpoolMode().Set("OPTION", "PREVIEW", "0"));
    const std::string home = dir.path().string();
    EXPECT_EXIT(
        {
            // No print server answers, and nothing in the environment names a printer.
            setenv("CUPS_SERVER", "127.0.0.1:1", 1);
            setenv("HOME", home.c_str(), 1);
            unsetenv("PRINTER");
            unsetenv("LPDEST");
            // A thread of its own: CUPS keeps its server per thread.
            bool ok = false;
            std::thread([&] {
                HookReport r(path.c_str(), static_cast<const char*>(nullptr));
                ok = LastError() == ErrorCode::Printer && Has(LastErrorString(), "no printer") &&
                     r.Run() == 0 && LastError() == ErrorCode::Printer;
            }).join();
            std::exit(ok ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}

// A placeholder that cannot be filled ends the process; the client's fatal
// handler reads the placeholder, its section and its line first.
TEST_F(LastErrorTest, AFatalPlaceholderIsNamedForTheFatalHandler) {
    const std::string path =
        Write(FormatBuilder().Client("Body", {"first", "n @(N) @(Missing)"}, {{"N", "%d"}}));
    EXPECT_EXIT(
        {
            SetFatalHandler([](const char*) {
                std::fprintf(stderr, "code %d line %d section %s placeholder %s\n",
                             static_cast<int>(LastError()), LastErrorLine(), LastErrorSection(),
                             LastErrorPlaceholder());
            });
            HookReport r(path.c_str(), Out().c_str(), 0);
            CommitOnce(r, "Body");
            r.Run();
        },
        testing::ExitedWithCode(255), "code 4 line 15 section Body placeholder Missing");
}

// Without its drawing part the library can neither show nor print pages.
TEST_F(LastErrorTest, NoDrawingPart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = Write(FormatBuilder().SpoolMode().Client("Body", {"n"}));
    const std::string pdf = "pdf:" + (dir / "r.pdf").string();
    EXPECT_EXIT(
        {
            SetQtModulePath("/nonexistent/libkesta-qt.so");
            HookReport r(path.c_str(), pdf.c_str());
            CommitOnce(r, "Body");
            const int result = r.Run();
            std::exit(result == 0 && LastError() == ErrorCode::Drawing ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}

// Each thread reads its own: a failure on one leaves another's alone.
TEST_F(LastErrorTest, EachThreadHasItsOwn) {
    HookReport failed((dir / "none.fmt").c_str(), Out().c_str(), 0);
    ASSERT_EQ(LastError(), ErrorCode::FormatFile);
    ErrorCode other = ErrorCode::FormatFile;
    std::thread([&other] { other = LastError(); }).join();
    EXPECT_EQ(other, ErrorCode::None);
    EXPECT_EQ(LastError(), ErrorCode::FormatFile);
    ClearLastError();
    EXPECT_EQ(LastError(), ErrorCode::None);
}

}  // namespace
}  // namespace kesta::test
