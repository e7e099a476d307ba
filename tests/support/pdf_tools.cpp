// SPDX-License-Identifier: Apache-2.0
#include "pdf_tools.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

// Runs programs without a shell and turns what poppler's tools print into values for the tests.
// RunProgram starts the child, drains its standard output through a pipe and then collects its
// exit status. ReadPdfInfo and PdfText go through Output, which gives empty text for a failed run,
// so a failure shows up as default fields or an empty string.
extern char** environ;

namespace kesta::test {

bool RunProgram(std::vector<std::string> args, std::string* output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading: read() reports the end only once no
    // writer is left, so the loop would otherwise never finish.
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    close(pipeFds[0]);
    if (output != nullptr) *output = out;
    if (spawned != 0) return false;
    int status = 0;
    // Waiting comes after the reading, because a child that fills the pipe blocks in its write and
    // would not exit.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

std::string Output(std::vector<std::string> args) {
    std::string out;
    return RunProgram(std::move(args), &out) ? out : std::string();
}

}  // namespace

PdfInfo ReadPdfInfo(const std::string& path) {
    PdfInfo info;
    std::istringstream lines(Output({"pdfinfo", path}));
    std::string line;
    while (std::getline(lines, line)) {
        // Splitting at the first colon keeps later ones in the value: "Title:   a: b" gives the
        // key "Title" and the value "a: b".
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        std::size_t start = line.find_first_not_of(' ', colon + 1);
        const std::string value = start == std::string::npos ? "" : line.substr(start);
        if (key == "Pages") {
            info.pages = std::atoi(value.c_str());
            info.read = true;
        } else if (key == "Title") {
            info.title = value;
        } else if (key == "Page size") {
            // Takes the two leading numbers and ignores the rest, so "595 x 842 pts" gives 595 and
            // 842.
            std::sscanf(value.c_str(), "%lf x %lf", &info.widthPt, &info.heightPt);
        }
    }
    return info;
}

std::string PdfText(const std::string& path, int first, int last) {
    // -layout keeps each printed line on one line of text: glyphs stand cell by
    // cell, and without it the gaps between them read as columns.
    std::vector<std::string> args = {"pdftotext", "-layout", "-enc", "UTF-8"};
    if (first > 0) args.insert(args.end(), {"-f", std::to_string(first)});
    if (last > 0) args.insert(args.end(), {"-l", std::to_string(last)});
    args.insert(args.end(), {path, "-"});
    return Output(args);
}

std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') out += c;
    return out;
}

}  // namespace kesta::test
