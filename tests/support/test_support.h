// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the tests.
#ifndef KESTA_TEST_SUPPORT_H
#define KESTA_TEST_SUPPORT_H

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/prompter.h"

namespace kesta::test {

// UTF-8 text as GBK bytes (the library's encoding).
std::string Gbk(const std::string& utf8);
// GBK bytes as UTF-8, for readable failure messages.
std::string Utf8(const std::string& gbk);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A fresh folder under the system temp dir, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return dir; }
    std::filesystem::path operator/(const std::string& name) const { return dir / name; }

private:
    std::filesystem::path dir;
};

// Sets (or, with null, clears) an environment variable while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name(name) {
        if (const char* old = std::getenv(name)) saved = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name;
    std::optional<std::string> saved;
};

// LC_NUMERIC in a locale that writes "," as the decimal point while it lives
// (as a Qt client gets from its environment).  The locale is made for the
// test, so that no machine needs it installed; Problem() says why it could
// not be, empty when it is in force.
class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    const std::string& Problem() const { return problem; }

private:
    TempDir folder;
    std::optional<ScopedEnv> path;
    std::string problem;
};

// A file-size limit (RLIMIT_FSIZE) on this process while it lives: a write
// past it fails with EFBIG, as one on a full disk fails, instead of raising
// SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previous(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved{};
    void (*previous)(int);
};

// Records every message and answers questions from a queue (then with the
// given default).  Installed for the calling thread while it lives.
class RecordingPrompter : public Prompter {
public:
    struct Shown {
        std::string caption;  // GBK
        std::string text;     // GBK
        Buttons buttons;
        bool systemModal;
    };
    RecordingPrompter();
    ~RecordingPrompter() override;
    Answer Ask(const Message& message) override;

    std::vector<Shown> shown;
    std::vector<Answer> answers;       // taken from the front
    Answer fallback = Answer::Cancel;  // when answers runs out (Ok boxes get Ok)

private:
    ScopedPrompter scope;
};

// The names in dir that are not among the given ones: what a run left
// behind (a temporary file, say).
std::vector<std::string> OtherFiles(const std::filesystem::path& dir,
                                    const std::vector<std::string>& expected);

// A folder under the build tree where tests leave files for a person to see.
std::filesystem::path ArtifactDir();

}  // namespace kesta::test

#endif
