// SPDX-License-Identifier: Apache-2.0
// The preview on a real X server, as a user meets it: an Xvfb of the test's
// own, the xcb platform, and key events from the X test extension (xdotool)
// to the focused window.  Captions and screenshots are read from the server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pdf_tools.h"
#include "support/test_support.h"

extern char** environ;

namespace kesta::test {
namespace {

using namespace std::chrono_literals;

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& env = {},
            const char* out = nullptr, int keepFd = -1) {
    // env's entries replace the inherited ones of the same name.
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& mine : env)
            replaced =
                replaced || entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        if (!replaced) envs.push_back(entry);
    }
    for (const auto& e : env) envs.push_back(e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out != nullptr)
        posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)keepFd;  // inherited: made without close-on-exec
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The X server of this test binary, on a display number it picks itself.
class XServer : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24",
                     "-nolisten", "tcp"},
                    {}, "/dev/null", fds[1]);
        close(fds[1]);
        ASSERT_GT(pid, 0) << "Xvfb cannot be started (scripts/install-deps.sh installs it)";
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb named no display";
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

private:
    pid_t pid = -1;
};

[[maybe_unused]] ::testing::Environment* const kX =
    ::testing::AddGlobalTestEnvironment(new XServer);

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// A screenshot of a window from the server (xwd's format: a header of 32-bit
// big-endian fields, the colour map, then the rows of pixels).
struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned> pixels;  // 0xRRGGBB
    unsigned At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Shot Screenshot(unsigned long long window, const std::string& path) {
    Shot shot;
    if (std::system(("xwd -silent -id " + std::to_string(window) + " > " + path).c_str()) != 0)
        return shot;
    const std::string d = ReadFile(path);
    auto field = [&d](int i) {
        const auto* b = reinterpret_cast<const unsigned char*>(d.data()) + 4 * i;
        return (unsigned{b[0]} << 24) | (unsigned{b[1]} << 16) | (unsigned{b[2]} << 8) | b[3];
    };
    if (d.size() < 100 || field(11) != 32) return shot;
    const size_t start = field(0) + size_t{field(19)} * 12;
    const unsigned perLine = field(12);
    const bool lsbFirst = field(7) == 0;
    shot.width = static_cast<int>(field(4));
    shot.height = static_cast<int>(field(5));
    if (d.size() < start + size_t{perLine} * shot.height) return Shot{};
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + start +
                            size_t{perLine} * y + 4 * x;
            shot.pixels.push_back(lsbFirst ? (p[2] << 16) | (p[1] << 8) | p[0]
                                           : (p[1] << 16) | (p[2] << 8) | p[3]);
        }
    return shot;
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

// Pixels of the box that pass the test.
template <class Test>
int Count(const Shot& s, const Box& b, Test test) {
    int n = 0;
    for (int y = std::max(b.y, 0); y < std::min(b.y + b.h, s.height); ++y)
        for (int x = std::max(b.x, 0); x < std::min(b.x + b.w, s.width); ++x)
            if (test(s.At(x, y))) ++n;
    return n;
}
bool Dark(unsigned rgb) {
    return ((rgb >> 16 & 255) * 11 + (rgb >> 8 & 255) * 16 + (rgb & 255) * 5) / 32 < 128;
}
// Pixels of the box that differ between two screenshots of one window.
int Changed(const Shot& before, const Shot& after, const Box& b) {
    if (before.width != after.width || before.height != after.height) return -1;
    int n = 0;
    for (int y = std::max(b.y, 0); y < std::min(b.y + b.h, after.height); ++y)
        for (int x = std::max(b.x, 0); x < std::min(b.x + b.w, after.width); ++x)
            if (before.At(x, y) != after.At(x, y)) ++n;
    return n;
}

// preview_child showing three pages on the X server, driven with keys.
class XPreview : public ::testing::Test {
protected:
    void SetUp() override {
        out = (dir / "out").string();
        std::vector<std::string> childEnv = {"QT_QPA_PLATFORM=xcb",
                                             "LSAN_OPTIONS=suppressions=" KESTA_XCB_LEAKS};
        childEnv.insert(childEnv.end(), env.begin(), env.end());
        pid = Spawn({KESTA_PREVIEW_CHILD, "show"}, childEnv, out.c_str());
        ASSERT_GT(pid, 0);
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            std::istringstream lines(ReadFile(out));
            std::string word;
            int items = 0;
            while (lines >> word) {
                if (word == "window") lines >> window;
                if (word == "view") lines >> view.x >> view.y >> view.w >> view.h;
                if (word == "size") lines >> size.w >> size.h;
                if (word == "screen") lines >> screen.w >> screen.h;
                if (word == "client") lines >> client.x >> client.y >> client.w >> client.h;
                if (word == "item") {
                    Box& b = items++ == 0 ? first : previous;
                    lines >> b.x >> b.y >> b.w >> b.h;
                }
            }
            if (items == 2) break;
        }
        ASSERT_NE(window, 0u) << "no preview came up: " << ReadFile(out);
        ASSERT_EQ(Run("xdotool windowfocus --sync " + std::to_string(window)), 0);
    }
    void TearDown() override {
        if (pid > 0 && !Ended(0s)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    static int Run(const std::string& command) { return std::system(command.c_str()); }
    // Real key events, as the keyboard gives them, to the focused window.
    void Keys(const std::string& keys) { ASSERT_EQ(Run("xdotool key --delay 50 " + keys), 0); }
    std::string Caption() {
        const std::string line = Output("xprop -id " + std::to_string(window) + " _NET_WM_NAME");
        const size_t open = line.find('"'), close = line.rfind('"');
        return open == std::string::npos || close == open ? line
                                                          : line.substr(open + 1, close - open - 1);
    }
    // The caption once it says what is expected, or what it said last.
    std::string CaptionBecomes(const std::string& expected) {
        std::string now;
        for (int i = 0; i < 100 && (now = Caption()) != expected; ++i)
            std::this_thread::sleep_for(30ms);
        return now;
    }
    static std::string Page(int page) {
        return "打印预览 - [第" + std::to_string(page) + "页，共3页]";
    }
    // Screenshots until one shows what is expected (the repaint after a key
    // may take its time on a busy machine); the last one taken.
    template <class Expected>
    Shot ShotWhen(Expected expected) {
        Shot shot;
        for (int i = 0; i < 100; ++i) {
            shot = Screenshot(window, (dir / "shot.xwd").string());
            if (shot.width > 0 && expected(shot)) break;
            std::this_thread::sleep_for(50ms);
        }
        return shot;
    }
    // The page view as the screenshot holds it.
    Box Shown(const Shot& shot) const {
        return {view.x, view.y, std::min(view.w, shot.width - view.x),
                std::min(view.h, shot.height - view.y)};
    }
    // The page with its text drawn: the state the other screenshots start from.
    Shot Painted() {
        return ShotWhen([this](const Shot& s) { return Count(s, Shown(s), Dark) > 300; });
    }
    static int Quarter(const Box& b) { return b.w * b.h / 4; }
    bool Ended(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        do {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    void ExpectClosedByTheKey() {
        ASSERT_TRUE(Ended(10s)) << "the preview stayed open";
        EXPECT_EQ(exitStatus, 0);
        EXPECT_NE(ReadFile(out).find("result 1\n"), std::string::npos) << ReadFile(out);
    }

    // The child's output once it holds word at the start of a line, or all
    // of it when it does not in time.
    std::string OutputWith(const std::string& word) {
        std::string now;
        for (int i = 0; i < 300; ++i) {
            now = ReadFile(out);
            if (now.find("\n" + word) != std::string::npos) break;
            std::this_thread::sleep_for(30ms);
        }
        return now;
    }

    TempDir dir;
    std::vector<std::string> env;  // more of the child's environment, set by a fixture
    std::string out;
    pid_t pid = -1;
    int exitStatus = -1;
    unsigned long long window = 0;
    Box view, first, previous, size, screen, client;
};

TEST_F(XPreview, PageKeysCaptionsEnterAndAScreenshotOfThePage) {
    EXPECT_EQ(CaptionBecomes(Page(1)), Page(1));
    Keys("ctrl+Next");
    EXPECT_EQ(CaptionBecomes(Page(2)), Page(2));
    Keys("ctrl+Next");
    EXPECT_EQ(CaptionBecomes(Page(3)), Page(3));
    Keys("ctrl+Home");
    EXPECT_EQ(CaptionBecomes(Page(1)), Page(1));
    Keys("ctrl+End");
    EXPECT_EQ(CaptionBecomes(Page(3)), Page(3));
    Keys("Return KP_Enter");
    EXPECT_FALSE(Ended(300ms)) << "Enter closed the preview";
    EXPECT_EQ(Caption(), Page(3));

    // The page view holds the page's text ("第3页") and its rule.
    const Shot shot = Painted();
    ASSERT_GT(shot.width, 0) << "no screenshot";
    const Box shown = Shown(shot);
    EXPECT_GT(Count(shot, shown, Dark), 300);
    EXPECT_GT(Count(shot, shown, [](unsigned p) { return p == 0xffffff; }), shown.w * shown.h / 2)
        << "a white page";
    Keys("Escape");
    ExpectClosedByTheKey();
}

TEST_F(XPreview, AltThenEscapeCloses) {
    const Shot before = Painted();
    Keys("alt");
    // The bar's keyboard mode shows: the first item (greyed on page 1) is
    // highlighted.
    const auto highlighted = [&](const Shot& s) {
        return Changed(before, s, first) > Quarter(first);
    };
    EXPECT_TRUE(highlighted(ShotWhen(highlighted)));
    Keys("Escape");
    ExpectClosedByTheKey();
}

TEST_F(XPreview, AltArrowsMoveTheHighlightAndNoKeyIsTrapped) {
    const Shot before = Painted();
    Keys("alt");
    const auto onFirst = [&](const Shot& s) { return Changed(before, s, first) > Quarter(first); };
    EXPECT_TRUE(onFirst(ShotWhen(onFirst)));
    Keys("Right");  // onto the next item, greyed as well on page 1
    const auto moved = [&](const Shot& s) {
        return Changed(before, s, first) == 0 && Changed(before, s, previous) > Quarter(previous);
    };
    EXPECT_TRUE(moved(ShotWhen(moved)));
    Keys("alt");  // leaves the bar: the keys are the page's again
    const auto left = [&](const Shot& s) { return Changed(before, s, previous) == 0; };
    EXPECT_TRUE(left(ShotWhen(left)));
    Keys("ctrl+End");
    EXPECT_EQ(CaptionBecomes(Page(3)), Page(3));
    Keys("Escape");
    ExpectClosedByTheKey();
}

// The right and bottom edges of the white page on the screenshot: the last
// white pixel of a row and of a column through it, up to where the client
// area ends (the scroll bars have white of their own).
int RightEdge(const Shot& s, int y, int from, int to) {
    int edge = -1;
    for (int x = from; x < std::min(to, s.width); ++x)
        if (s.At(x, y) == 0xffffff) edge = x;
    return edge;
}
int BottomEdge(const Shot& s, int x, int from, int to) {
    int edge = -1;
    for (int y = from; y < std::min(to, s.height); ++y)
        if (s.At(x, y) == 0xffffff) edge = y;
    return edge;
}

TEST_F(XPreview, FillsTheScreenWithoutAWindowManagerAndZoomsToFit) {
    // No window manager runs on this server: nothing maximises the window.
    EXPECT_EQ(size.w, screen.w);
    EXPECT_EQ(size.h, screen.h);
    EXPECT_EQ(screen.w, 1600);
    const Shot before = Painted();
    const int row = view.y + 50;
    const int right = client.x + client.w, bottom = client.y + client.h;
    // At 1.0 the page is its 1344 pixels.
    EXPECT_EQ(RightEdge(before, row, view.x, right), view.x + 1343);

    Keys("alt+w");
    // Fitted: the page ends where the client area leaves its slack.
    const int wide = view.x + client.w - 36 - 1;
    const auto fitsWidth = [&](const Shot& s) {
        return std::abs(RightEdge(s, row, view.x, right) - wide) <= 1;
    };
    const Shot width = ShotWhen(fitsWidth);
    Screenshot(window, (ArtifactDir() / "preview_x_fit_width.xwd").string());
    EXPECT_TRUE(fitsWidth(width)) << RightEdge(width, row, view.x, right) << " for " << wide;
    EXPECT_GT(Count(width, Shown(width), Dark), 300) << "the page's text, larger";
    EXPECT_EQ(BottomEdge(width, view.x + 20, view.y, bottom), client.y + client.h - 1)
        << "a page longer than the client area runs on below it";

    Keys("alt+f");  // at once after another item's Alt and letter
    const int low = view.y + client.h - 36 - 1;
    const auto fitsPage = [&](const Shot& s) {
        const int edge = BottomEdge(s, view.x + 20, view.y, bottom);
        return edge >= low - 1 && edge <= low;
    };
    const Shot page = ShotWhen(fitsPage);
    Screenshot(window, (ArtifactDir() / "preview_x_fit_page.xwd").string());
    EXPECT_TRUE(fitsPage(page)) << BottomEdge(page, view.x + 20, view.y, bottom) << " for " << low
                                << ReadFile(out);
    // The paper's own proportions: 1344 by 1100.
    const int shownWidth = RightEdge(page, view.y + 50, view.x, right) - view.x + 1;
    const int shownHeight = BottomEdge(page, view.x + 20, view.y, bottom) - view.y + 1;
    EXPECT_NEAR(shownWidth * 1100.0 / 1344, shownHeight, 2);
    Keys("Escape");
    ExpectClosedByTheKey();
}

// Lines of the child's output that begin with word, without it.
std::vector<std::string> Lines(const std::string& output, const std::string& word) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, word.size() + 1, word + " ") == 0)
            found.push_back(line.substr(word.size() + 1));
    return found;
}

Box BoxAt(const std::string& line) {
    Box b;
    std::istringstream(line) >> b.x >> b.y >> b.w >> b.h;
    return b;
}

// A preview whose job names a printer no server has, with an offset for it
// in printers.conf, and no print server.
class XPrintDialog : public XPreview {
protected:
    XPrintDialog() {
        std::filesystem::create_directories(dir / "config" / "kesta");
        WriteFile(dir / "config" / "kesta" / "printers.conf",
                  "[kesta-no-such-printer]\nX_OFFSET(0.1mm)=15\nY_OFFSET(0.1mm)=-10\n");
        env = {"XDG_CONFIG_HOME=" + (dir / "config").string(), "HOME=" + dir.path().string(),
               "CUPS_SERVER=127.0.0.1:9", "LPDEST=", "PRINTER="};
    }
    // The dialog that came up: its screenshot, once its text is drawn.
    Shot DialogShot(const std::string& output) {
        const auto ids = Lines(output, "dialog");
        if (ids.empty()) return {};
        const unsigned long long id = std::stoull(ids.back());
        Shot shot;
        for (int i = 0; i < 100; ++i) {
            shot = Screenshot(id, (dir / "dialog.xwd").string());
            if (shot.width > 0 && Count(shot, {0, 0, shot.width, shot.height}, Dark) > 200) break;
            std::this_thread::sleep_for(50ms);
        }
        return shot;
    }
};

TEST_F(XPrintDialog, CtrlPShowsThePrintersAndTheOffsetInUse) {
    Painted();
    Keys("ctrl+p");
    const std::string output = OutputWith("dialog");
    ASSERT_FALSE(Lines(output, "dialog").empty()) << output;
    EXPECT_EQ(Lines(output, "entry"),
              (std::vector<std::string>{"kesta-no-such-printer", "PDF 文件"}));
    EXPECT_EQ(Lines(output, "chosen"), std::vector<std::string>{"kesta-no-such-printer"});
    EXPECT_EQ(Lines(output, "offset"),
              std::vector<std::string>{"X 1.5 毫米，Y -1.0 毫米（" +
                                       (dir / "config" / "kesta" / "printers.conf").string() +
                                       ":1 [kesta-no-such-printer]）"});
    EXPECT_EQ(Lines(output, "reason"), std::vector<std::string>{"0"});
    const Shot shot = DialogShot(output);
    ASSERT_GT(shot.width, 0) << "no screenshot of the dialog";
    Screenshot(std::stoull(Lines(output, "dialog").back()),
               (ArtifactDir() / "preview_x_print_dialog.xwd").string());
    const auto boxes = Lines(output, "box");
    ASSERT_EQ(boxes.size(), 3u);
    // The printer's name in its box and the offset's text are on the screen.
    EXPECT_GT(Count(shot, BoxAt(boxes[0]), Dark), 50) << "the printer box is empty";
    EXPECT_GT(Count(shot, BoxAt(boxes[1]), Dark), 100) << "no offset shown";
    Keys("Escape");  // the dialog only
    EXPECT_FALSE(Ended(500ms)) << "Escape in the dialog closed the preview";
    // The keys are the preview's again.
    Keys("ctrl+Next");
    EXPECT_EQ(CaptionBecomes(Page(2)), Page(2));
    Keys("alt+s");
    EXPECT_NE(OutputWith("ran 32778").find("ran 32778 view 2016 1650"), std::string::npos)
        << ReadFile(out);
    Keys("Escape");
    ExpectClosedByTheKey();
}

class XNoPrinter : public XPrintDialog {
protected:
    XNoPrinter() { env.push_back("KESTA_CHILD_NO_PRINTER=1"); }
};

TEST_F(XNoPrinter, PrintOffersAPdfFileWithTheReasonAndWritesIt) {
    Painted();
    Keys("alt+p");  // the item that prints at once
    const std::string output = OutputWith("dialog");
    ASSERT_FALSE(Lines(output, "dialog").empty()) << output;
    EXPECT_EQ(Lines(output, "chosen"), std::vector<std::string>{"PDF 文件"});
    EXPECT_EQ(Lines(output, "reason"), std::vector<std::string>{"1"});
    const Shot shot = DialogShot(output);
    ASSERT_GT(shot.width, 0);
    const auto boxes = Lines(output, "box");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_GT(Count(shot, BoxAt(boxes[2]), Dark), 200) << "the reason is not shown";
    Keys("Return");
    const std::string pdf = (dir / "KESTA.pdf").string();
    PdfInfo info;
    for (int i = 0; i < 200 && !(info = ReadPdfInfo(pdf)).read; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(info.read) << "no PDF at " << pdf;
    EXPECT_EQ(info.pages, 3);
    Keys("Escape");
    ExpectClosedByTheKey();
}

}  // namespace
}  // namespace kesta::test
