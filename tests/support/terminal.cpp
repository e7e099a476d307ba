// SPDX-License-Identifier: Apache-2.0
#include "terminal.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kesta::test {

// Forks a child onto a new pseudo-terminal, collects what it shows until the terminal closes, then
// reaps it for its exit status.
TerminalRun RunOnPty(const std::vector<std::string>& argv) {
    // Made before the fork: the child only calls what is safe there.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    TerminalRun r;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return r;
    if (pid == 0) {
        execv(args[0], args.data());
        // A failed execv therefore gives status 127, not -1.
        _exit(127);
    }
    char buffer[512];
    // Reading before waitpid keeps a talkative child from blocking on a full terminal buffer.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        r.shown.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

}  // namespace kesta::test
