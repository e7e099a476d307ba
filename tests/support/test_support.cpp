// SPDX-License-Identifier: Apache-2.0
#include "test_support.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kesta::test {

namespace {
// Converts test text between UTF-8 and GBK, moves whole files as raw bytes, and sets up
// surroundings that are undone on destruction: temporary folders, a scripted prompter and a comma
// locale. A temporary folder goes with its destructor, or else through an exit handler that walks
// a shared list guarded by a mutex. The conversion and file helpers throw std::runtime_error on
// failure, whereas the locale reports through Problem().
std::string Convert(const std::string& in, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    // Room enough for a single iconv call: a two-byte GBK character becomes three UTF-8 bytes, and
    // two input bytes get 2 * 4 + 4 = 12.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) throw std::runtime_error("iconv: bad input");
    out.resize(out.size() - dstLeft);
    return out;
}
}  // namespace

std::string Gbk(const std::string& utf8) { return Convert(utf8, "GBK", "UTF-8"); }
std::string Utf8(const std::string& gbk) { return Convert(gbk, "UTF-8", "GBK"); }

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    // An empty file sets failbit on s here, yet str() still returns the empty text.
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> OtherFiles(const std::filesystem::path& dir,
                                    const std::vector<std::string>& expected) {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            others.push_back(name);
    }
    return others;
}

namespace {
// The folders this process made and has not removed yet.  A death test's
// child leaves by exit() without its fixture's destructors: it removes its
// own at exit, never those a forked child shares with its parent.
struct LiveFolders {
    std::mutex mutex;
    std::vector<std::pair<std::filesystem::path, pid_t>> folders;
};

LiveFolders& Live() {
    // Initialised once even when threads race here, so the exit handler is registered a single
    // time.
    static LiveFolders* live = [] {
        auto* l = new LiveFolders;  // outlives every static destructor
        std::atexit([] {
            LiveFolders& all = Live();
            std::lock_guard lock(all.mutex);
            for (const auto& [dir, owner] : all.folders) {
                std::error_code ec;
                // The pid stored at creation tells a forked child's own folders from those in its
                // copy of the parent's list; the error_code overload keeps a failed removal from
                // throwing out of the exit handler.
                if (owner == getpid()) std::filesystem::remove_all(dir, ec);
            }
        });
        return l;
    }();
    return *live;
}
}  // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kesta-test-XXXXXX").string();
    // mkdtemp replaces the X's in tmpl itself, so dir is taken only afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    LiveFolders& live = Live();
    std::lock_guard lock(live.mutex);
    live.folders.emplace_back(dir, getpid());
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    LiveFolders& live = Live();
    std::lock_guard lock(live.mutex);
    std::erase_if(live.folders, [this](const auto& f) { return f.first == dir; });
}

// scope is the last member, so the record and the queue exist before the prompter is installed and
// are destroyed after it is withdrawn.
RecordingPrompter::RecordingPrompter() : scope(*this) {}
RecordingPrompter::~RecordingPrompter() = default;

Answer RecordingPrompter::Ask(const Message& message) {
    shown.push_back({message.caption ? message.caption : "", message.text ? message.text : "",
                     message.buttons, message.systemModal});
    // Returns before the queue is touched: with one queued answer, an Ok box followed by a
    // question leaves that answer for the question.
    if (message.buttons == Buttons::Ok) return Answer::Ok;
    if (answers.empty()) return fallback;
    Answer a = answers.front();
    answers.erase(answers.begin());
    return a;
}

std::filesystem::path ArtifactDir() {
    const char* env = std::getenv("KESTA_TEST_ARTIFACTS");
    std::filesystem::path dir =
        env ? env : std::filesystem::temp_directory_path() / "kesta-artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

CommaLocale::CommaLocale() {
    std::string make =
        "localedef -i de_DE -f UTF-8 " + (folder / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        problem = "localedef (package locales) cannot make de_DE";
        return;
    }
    // Must precede setlocale, which searches LOCPATH for the new locale. As path is declared after
    // folder, the variable is restored before the folder is removed.
    path.emplace("LOCPATH", folder.path().c_str());
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        problem = "setlocale refuses de_DE.UTF-8";
        return;
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    if (std::string(probe) != "0,5") problem = "the locale does not write a comma";
}

CommaLocale::~CommaLocale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace kesta::test

#include "report_access.h"

namespace kesta::test {
// The last line ends in CR LF too: "a", "b" give "a\r\nb\r\n".
std::string FormatText(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += Gbk(line) + "\r\n";
    return text;
}
}  // namespace kesta::test
