// SPDX-License-Identifier: Apache-2.0
// Format files saved in UTF-8 (marked with a byte-order mark, or declared
// with ENCODING=UTF-8 in [OPTION]), with their editor's LF ends, and their
// clients in UTF-8; format files read from a pipe: each must run exactly as
// its GBK twin from a regular file does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "KESTA.h"
#include "format_file/format_file.h"
#include "kesta_error.h"
#include "kesta_hooks.h"
#include "report/report_fixture.h"

namespace kesta::test {
namespace {

const std::string kBom = "\xEF\xBB\xBF";

class EncodedFormat : public ReportTest {
protected:
    void SetUp() override {
        // Literal Chinese text in a template line and a value cut by bytes.
        format.Client("Body", {"@(Name)|@(Sum)|合计"}, {{"Name", "%-6s"}, {"Sum", "%8.2f"}});
    }
    // The report in file mode from the format file at path.
    std::string RunFrom(const std::string& path) {
        std::filesystem::remove(OutPath());
        report.emplace(path.c_str(), OutPath().c_str(), 0);
        report->detail = [](HookReport& r) {
            r.KST_Begin("Body");
            r.KST_String("Name") = "\xc6\xb7\xc3\xfb\xb5\xa5\xce\xbb";  // 品名单位, cut to 品名单
            r.KST_Double("Sum") = 12.5;
            return r.KST_Commit();
        };
        EXPECT_EQ(report->Run(), 1);
        return Out();
    }
    std::string Shown() { return prompter.shown.empty() ? "" : Utf8(prompter.shown.front().text); }
};

// A client written for GBK keeps its GBK text with a UTF-8 file: text that
// is no UTF-8 at all is taken as it is.
TEST_F(EncodedFormat, AUtf8FileRunsAsItsGbkTwin) {
    const std::string twin = RunFrom(FormatPath());
    ASSERT_NE(twin.find(Gbk("品名单|   12.50|合计")), std::string::npos) << Utf8(twin);
    const std::string gbk = format.Text();
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a byte-order mark", kBom + Utf8(gbk)},
        {"declared UTF-8", Utf8(FormatBuilder(format).Set("OPTION", "ENCODING", "UTF-8").Text())},
        {"declared utf8 with blanks",
         Utf8(FormatBuilder(format).Set("OPTION", "ENCODING", " utf8 ").Text())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "utf8.fmt", c.bytes);
        EXPECT_EQ(RunFrom((dir / "utf8.fmt").string()), twin);
        EXPECT_EQ(Shown(), "");
    }
}

// The file with the editor's LF ends, as [OPTION] ENCODING=UTF-8 or a
// byte-order mark makes it: LF ends are taken, the text converted.
std::string Utf8WithLf(const std::string& gbk) {
    std::string lf;
    for (char c : Utf8(gbk))
        if (c != '\r') lf.push_back(c);
    return lf;
}

// A report whose names are Chinese: its sections, its placeholders, a text
// value cut by its GBK bytes, and the filler lines at the page's end.
class Utf8Client : public ReportTest {
protected:
    void SetUp() override {
        format.Paper(12, 1, 2, 9)
            .Client("表头", {"第@(PageNumber)页 @(标题)"}, {{"标题", "%-8s"}})
            .Client("明细", {"@(品名)|@(数量)|@(金额)|合计"},
                    {{"品名", "%-6s"}, {"数量", "%3d"}, {"金额", "%8.2f"}})
            .Client("填充行", {"--"})
            .Client("表尾", {"共@(页)页"}, {{"页", "%d"}});
    }
    // The client's text: the UTF-8 of the source, or its GBK.
    struct Text {
        bool utf8;
        std::string operator()(const std::string& s) const { return utf8 ? s : Gbk(s); }
    };
    // The hooks, each name and text in the client's encoding.
    static void Hooks(HookReport& r, Text t) {
        r.header = [t](HookReport& h, int) {
            h.KST_Begin(t("表头").c_str());
            const std::string title = t("货物清单");
            h.KST_String(t("标题").c_str()) = title.c_str();
            return h.KST_Commit();
        };
        r.detail = [t](HookReport& h) {
            const std::string section = t("明细"), name = t("品名"), count = t("数量"),
                              sum = t("金额"), value = t("品名单位");
            for (int i = 1; i <= 8; ++i) {
                h.KST_Begin(section.c_str());
                h.KST_String(name.c_str()) = value.c_str();
                h.KST_Int(count.c_str()) = i;
                h.KST_Double(sum.c_str()) = 12.5 * i;
                if (!h.KST_Commit()) return 0;
            }
            return 1;
        };
        r.footer = [t](HookReport& h, int page, int) {
            h.KST_Begin(t("表尾").c_str());
            h.KST_Int(t("页").c_str()) = page;
            return h.KST_Commit();
        };
    }
    std::string RunFile(const std::string& path, Text t, const char* encoding = nullptr) {
        std::filesystem::remove(OutPath());
        report.emplace(path.c_str(), OutPath().c_str(), 0);
        if (encoding) {
            EXPECT_EQ(report->SetTextEncoding(encoding), 1);
        }
        Hooks(*report, t);
        EXPECT_EQ(report->Run(), 1) << LastErrorString();
        return Out();
    }
    // The spool's records of a header, the body and a footer committed.
    std::vector<std::string> SpoolFrom(const std::string& path, Text t) {
        report.emplace(path.c_str(), "LPT");
        Hooks(*report, t);
        EXPECT_EQ(report->header(*report, 1), 1) << LastErrorString();
        EXPECT_EQ(report->detail(*report), 1) << LastErrorString();
        EXPECT_EQ(report->footer(*report, 2, 1), 1) << LastErrorString();
        return Records();
    }
    std::string Write(const char* name, const std::string& bytes) {
        WriteFile(dir / name, bytes);
        return (dir / name).string();
    }
    std::string Shown() { return prompter.shown.empty() ? "" : Utf8(prompter.shown.front().text); }
};

TEST_F(Utf8Client, AUtf8FileWithLfEndsAndUtf8NamesPrintsAsItsGbkTwin) {
    const std::string gbk = format.Text();
    const std::string twin = RunFile(FormatPath(), Text{false});
    ASSERT_NE(twin.find(Gbk("品名单|  1|   12.50|合计")), std::string::npos) << Utf8(twin);
    ASSERT_NE(twin.find(Gbk("第 1页 货物清单")), std::string::npos) << Utf8(twin);
    ASSERT_NE(twin.find("--\r\n"), std::string::npos) << "the filler lines are used";
    const std::string declared = FormatBuilder(format).Set("OPTION", "ENCODING", "UTF-8").Text();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"declared, LF ends", Utf8WithLf(declared)},
        {"declared, CR LF ends", Utf8(declared)},
        {"a byte-order mark, LF ends", kBom + Utf8WithLf(gbk)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("utf8.fmt", c.bytes);
        EXPECT_EQ(RunFile(path, Text{true}), twin);
        EXPECT_EQ(Shown(), "");
    }
    // Spool mode: the same records, the lines of text in GBK.
    format.SpoolMode();
    const std::vector<std::string> records = SpoolFrom(FormatPath(), Text{false});
    ASSERT_FALSE(records.empty());
    const std::string path = Write(
        "spool.fmt", Utf8WithLf(FormatBuilder(format).Set("OPTION", "ENCODING", "utf8").Text()));
    EXPECT_EQ(SpoolFrom(path, Text{true}), records);
}

// The client, not the file, may say which encoding its text is in: a GBK
// client of a UTF-8 file (the library's own front ends convert their text
// themselves), a UTF-8 client of a GBK file.
TEST_F(Utf8Client, TheClientsTextEncodingCanBeChosen) {
    const std::string twin = RunFile(FormatPath(), Text{false});
    const std::string utf8 = Write(
        "utf8.fmt", Utf8WithLf(FormatBuilder(format).Set("OPTION", "ENCODING", "UTF-8").Text()));
    EXPECT_EQ(RunFile(utf8, Text{false}, "GBK"), twin);
    EXPECT_EQ(RunFile(FormatPath(), Text{true}, "utf-8"), twin);

    // GBK text that is well-formed UTF-8 too (茫茫 is C3 A1 C3 A1, "áá")
    // stays as it is for a GBK client, and is converted for a UTF-8 one.
    format = FormatBuilder();
    format.Client("S", {"[@(T)]"}, {{"T", "%-4s"}});
    const std::string path =
        Write("s.fmt", Utf8WithLf(FormatBuilder(format).Set("OPTION", "ENCODING", "UTF-8").Text()));
    const struct {
        const char* encoding;
        std::string text;
        std::string printed;
    } cases[] = {
        {"GBK", Gbk("茫茫"), Gbk("[茫茫]")},
        {"UTF-8", "\xC3\xA1\xC3\xA1", Gbk("[áá]")},
        {"UTF-8", "表\xF0\x9F\x98\x80", Gbk("[表? ]")},  // GBK has no emoji
        {"UTF-8", Gbk("表格"), Gbk("[表格]")},           // no UTF-8 at all: GBK
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding + (" " + Utf8(c.printed)));
        std::filesystem::remove(OutPath());
        report.emplace(path.c_str(), OutPath().c_str(), 0);
        ASSERT_EQ(report->SetTextEncoding(c.encoding), 1);
        report->detail = [&c](HookReport& r) {
            r.KST_Begin("S");
            r.KST_String("T") = c.text.c_str();
            return r.KST_Commit();
        };
        EXPECT_EQ(report->Run(), 1) << LastErrorString();
        EXPECT_NE(Out().find(c.printed + "\r\n"), std::string::npos) << Utf8(Out());
    }
    for (const char* wrong : {"latin1", "", "UTF-16"}) {
        EXPECT_EQ(report->SetTextEncoding(wrong), 0) << wrong;
        EXPECT_EQ(LastError(), ErrorCode::Argument);
        EXPECT_NE(std::string(LastErrorString()).find("neither UTF-8 nor GBK"), std::string::npos);
    }
    EXPECT_EQ(report->SetTextEncoding(nullptr), 0);
}

// A UTF-8 program against a GBK file: the names cannot match, and the last
// error says which one, readable, with the file.
TEST_F(Utf8Client, Utf8NamesAgainstAGbkFileAreNamedInTheLastError) {
    const std::string path = FormatPath();
    report.emplace(path.c_str(), OutPath().c_str(), 0);
    Hooks(*report, Text{true});
    EXPECT_EQ(report->Run(), 0);
    EXPECT_EQ(LastError(), ErrorCode::Section);
    const std::string text = LastErrorString();
    EXPECT_NE(text.find("the format file " + path + " has no section [表头] with a LINES setting"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("the name is UTF-8, but the format file is GBK"), std::string::npos)
        << text;
    EXPECT_EQ(std::string(LastErrorSection()), "表头");
    EXPECT_EQ(std::string(LastErrorPath()), path);
    EXPECT_EQ(Shown(), "");

    // The section's name in ASCII, a placeholder's bound in UTF-8: the
    // placeholder ends the process as unbound, and its fatal handler reads why.
    format.Client("Body", {"@(品名)"}, {{"品名", "%s"}});
    const std::string ascii = FormatPath();
    EXPECT_EXIT(
        {
            SetFatalHandler([](const char*) { std::fprintf(stderr, "%s\n", LastErrorString()); });
            HookReport r(ascii.c_str(), OutPath().c_str(), 0);
            r.detail = [](HookReport& h) {
                h.KST_Begin("Body");
                h.KST_String("品名") = "x";
                return h.KST_Commit();
            };
            r.Run();
        },
        testing::ExitedWithCode(255),
        "@\\(品名\\) in section \\[Body\\] at line [0-9]+ of the format file .* has no value "
        "bound \\(a value is bound as \"品名\" in UTF-8, but the format file .* is GBK");
}

TEST_F(EncodedFormat, AGbkFileWithoutTheDeclarationIsNotConverted) {
    // Bytes that happen to be well-formed UTF-8 (E5 90 8D is 名) stay as they are.
    format.Raw("[Raw]\r\nLINES=1\r\n\xE5\x90\x8D\r\n");
    FormatFile file(FormatPath().c_str());
    ASSERT_EQ(file.ErrorFlag(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data()), file.Size()), format.Text());
    // Nor are its LF ends: a GBK file keeps its bytes, and reads as one line.
    std::string lf;
    for (char c : format.Text())
        if (c != '\r') lf.push_back(c);
    WriteFile(dir / "lf.fmt", lf);
    FormatFile lfFile((dir / "lf.fmt").c_str());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lfFile.Data()), lfFile.Size()), lf);
    EXPECT_EQ(lfFile.Text().lines().size(), 1u);
}

TEST_F(EncodedFormat, ACharacterWithoutAGbkFormFailsWithItsLine) {
    const std::string utf8 = Utf8(FormatBuilder(format).Set("OPTION", "ENCODING", "UTF-8").Text());
    int lines = 0;
    for (char c : utf8) lines += c == '\n';
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"an emoji", utf8 + "[X]\r\nLINES=1\r\n\xF0\x9F\x98\x80\r\n",
         " 第 " + std::to_string(lines + 3) + " 行有 GBK 不能表示的字符!"},
        {"bytes that are no UTF-8", kBom + "[X]\r\n\xC3\xFB\r\n", " 第 2 行不是 UTF-8 文本!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "bad.fmt").string();
        WriteFile(path, c.bytes);
        prompter.shown.clear();
        FormatFile file(path.c_str());
        EXPECT_EQ(file.ErrorFlag(), 1);
        EXPECT_EQ(file.Size(), 0);
        EXPECT_EQ(Shown(), "打印格式说明文件 " + path + c.message);
    }
}

TEST_F(EncodedFormat, AUtf8FileIsLimitedByItsGbkSize) {
    // Three bytes of UTF-8 for two of GBK: 14,000 characters fit as GBK
    // (28,000 bytes) though their UTF-8 (42,000) does not; 16,000 do not.
    // ASCII text keeps its size, so 31,000 bytes of it are too long.
    auto sized = [&](int count, const char* piece) {
        std::string text = kBom + Utf8(format.Text()) + "[Long]\r\n";
        for (int i = 0; i < count; ++i) text += piece;
        return text + "\r\n";
    };
    const struct {
        int count;
        const char* piece;
        bool fits;
    } cases[] = {{14000, "名", true}, {16000, "名", false}, {31000, "x", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + c.piece);
        prompter.shown.clear();
        WriteFile(dir / "sized.fmt", sized(c.count, c.piece));
        EXPECT_EQ(FormatFile((dir / "sized.fmt").c_str()).ErrorFlag(), c.fits ? 0 : 1);
        EXPECT_EQ(Shown(), c.fits ? "" : "打印格式说明文件太长!");
    }
}

TEST_F(EncodedFormat, AFormatFileFromAFifoIsReadToItsEnd) {
    const std::string twin = RunFrom(FormatPath());
    const std::string fifo = (dir / "format.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = format.Text();
    std::thread writer([&] {
        // In pieces, as a pipe delivers a file that a program writes.
        std::FILE* out = std::fopen(fifo.c_str(), "wb");
        for (std::size_t at = 0; out && at < bytes.size(); at += 7) {
            std::fwrite(bytes.data() + at, 1, std::min<std::size_t>(7, bytes.size() - at), out);
            std::fflush(out);
        }
        if (out) std::fclose(out);
    });
    std::string fromFifo = RunFrom(fifo);
    writer.join();
    EXPECT_EQ(fromFifo, twin);
    EXPECT_EQ(Shown(), "");
}

TEST_F(EncodedFormat, AFifoBeyondTheLimitIsTooLong) {
    const std::string fifo = (dir / "long.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);  // the reader stops early on purpose
    std::thread writer([&] {
        std::FILE* out = std::fopen(fifo.c_str(), "wb");
        std::string block(4096, 'x');
        // Far past the limit; the reader stops and closes, and the writer
        // gets EPIPE, which ends its loop.
        for (int i = 0; out && i < 100 && std::fwrite(block.data(), 1, block.size(), out) > 0; ++i)
            std::fflush(out);
        if (out) std::fclose(out);
    });
    FormatFile file(fifo.c_str());
    writer.join();
    EXPECT_EQ(file.ErrorFlag(), 1);
    EXPECT_EQ(Shown(), "打印格式说明文件太长!");
}

}  // namespace
}  // namespace kesta::test
