// SPDX-License-Identifier: Apache-2.0
// Runs the built kesta command as a user would: its own process, standard
// input from a file or /dev/null, standard output and error captured.
#ifndef KESTA_TESTS_TOOL_RUNNER_H
#define KESTA_TESTS_TOOL_RUNNER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kesta::test {

struct ToolResult {
    int status = -1;  // exit status; -1 when killed or not started
    std::string out, err;
};

// LF line ends made CR LF, as format and data files are written.
inline std::string Crlf(const std::string& text) {
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}
inline std::filesystem::path SourceDir() { return KESTA_SOURCE_DIR_PATH; }
inline std::filesystem::path Example(const std::string& name) {
    return SourceDir() / "examples" / name;
}

// stdinFile empty: /dev/null.  A run that takes longer than the timeout is
// killed and reported as status -1 (a prompt waiting for an answer, say).
// environment: NAME=VALUE settings for the command only.
inline ToolResult RunTool(const std::vector<std::string>& args, const std::string& stdinFile = "",
                          const std::filesystem::path& cwd = {},
                          std::chrono::seconds timeout = std::chrono::seconds(120),
                          const std::vector<std::string>& environment = {}) {
    TempDir capture;
    std::string outPath = (capture / "out").string(), errPath = (capture / "err").string();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv;
        std::string tool = KESTA_TOOL_PATH;
        argv.push_back(tool.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    ToolResult r;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    // A sanitizer's exit status 1 would pass for an expected failure.
    for (const char* report : {"Sanitizer", "runtime error:"})
        if (r.err.find(report) != std::string::npos) ADD_FAILURE() << r.err;
    return r;
}

}  // namespace kesta::test

#endif
