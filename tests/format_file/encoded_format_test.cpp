// SPDX-License-Identifier: Apache-2.0
// Format files saved in UTF-8 (marked with a byte-order mark, or declared
// with ENCODING=UTF-8 in [OPTION]) and format files read from a pipe: each
// must run exactly as its GBK twin from a regular file does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "format_file/format_file.h"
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

TEST_F(EncodedFormat, AGbkFileWithoutTheDeclarationIsNotConverted) {
    // Bytes that happen to be well-formed UTF-8 (E5 90 8D is 名) stay as they are.
    format.Raw("[Raw]\r\nLINES=1\r\n\xE5\x90\x8D\r\n");
    FormatFile file(FormatPath().c_str());
    ASSERT_EQ(file.ErrorFlag(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data()), file.Size()), format.Text());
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
