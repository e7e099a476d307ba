// SPDX-License-Identifier: Apache-2.0
// A program run on a pseudo-terminal of its own, as a user at a terminal
// runs it: what a test sees of progress lines and text shown on a screen.
#ifndef KESTA_TEST_TERMINAL_H
#define KESTA_TEST_TERMINAL_H

#include <string>
#include <vector>

namespace kesta::test {

struct TerminalRun {
    int status = -1;    // exit status; -1 when it did not exit (killed, not started)
    std::string shown;  // all it wrote to the terminal, to its end
};

// argv[0] is the program's path; its standard input, output and error are
// the terminal, which is its controlling terminal (/dev/tty).
TerminalRun RunOnPty(const std::vector<std::string>& argv);

}  // namespace kesta::test

#endif
