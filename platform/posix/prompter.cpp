// SPDX-License-Identifier: Apache-2.0
#include "platform/prompter.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/encoding.h"
#include "platform/gui.h"
#include "platform/thread_state.h"

namespace kesta {

namespace {

// Puts messages and questions to whoever answers for the calling thread. The Show and Ask
// functions pack their arguments into a Message and hand it to the first prompter found: the
// thread's, the process's, the GUI's, or else the terminal. The terminal takes caption and text as
// GBK, converts them to the locale's codeset, writes to stderr and reads the answer from stdin.
std::atomic<Prompter*> processPrompter{nullptr};

class Terminal : public Prompter {
public:
    Answer Ask(const Message& m) override {
        std::string caption = GbkToLocale(m.caption);
        std::string text = GbkToLocale(m.text);
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        if (m.buttons == Buttons::Ok) return Answer::Ok;
        const bool yesNo = m.buttons == Buttons::YesNo;
        // The answer that agrees to nothing, given when stdin is no terminal or when its input
        // ends.
        const Answer safe = yesNo ? Answer::No : Answer::Cancel;
        if (!isatty(STDIN_FILENO)) return safe;  // a batch job never waits
        for (;;) {
            std::fputs(yesNo ? "[y]es / [n]o? " : "[r]etry / [c]ancel? ", stderr);
            std::fflush(stderr);
            char line[64];
            if (!std::fgets(line, sizeof line, stdin)) return safe;
            // Only the first character counts, in either case: "Yes" and "y" are the same. An
            // empty line, or a letter that is not offered, asks again.
            int c = std::tolower(static_cast<unsigned char>(line[0]));
            if (yesNo && c == 'y') return Answer::Yes;
            if (yesNo && c == 'n') return Answer::No;
            if (!yesNo && c == 'r') return Answer::Retry;
            if (!yesNo && c == 'c') return Answer::Cancel;
        }
    }
};

Answer AskWith(const char* caption, const char* text, Buttons buttons, bool systemModal) {
    Message m{caption, text, buttons, systemModal};
    return CurrentPrompter().Ask(m);
}

}  // namespace

Prompter& TerminalPrompter() {
    static Terminal terminal;
    return terminal;
}

Prompter& CurrentPrompter() {
    if (const ThreadState* t = ThisThread(); t != nullptr && t->prompter != nullptr)
        return *t->prompter;
    if (Prompter* p = processPrompter.load()) return *p;
    // Asked after the prompters set by the client, so that a process or thread with its own does
    // not look for Qt here.
    if (Prompter* gui = GuiPrompter()) return *gui;
    return TerminalPrompter();
}

// Only the pointer is kept, so the prompter must outlive its use. Null takes the setting back.
void SetPrompter(Prompter* prompter) { processPrompter.store(prompter); }

// Keeps the thread's earlier prompter and puts it back at the end, so scopes nest. They must end
// on the thread that began them, in reverse order, and the prompter must outlive its scope.
ScopedPrompter::ScopedPrompter(Prompter& prompter) : previous(nullptr) {
    if (ThreadState* t = ThisThread()) {
        previous = t->prompter;
        t->prompter = &prompter;
    }
}
ScopedPrompter::~ScopedPrompter() {
    if (ThreadState* t = ThisThread()) t->prompter = previous;
}

void ShowError(const char* text) { AskWith(kErrorCaption, text, Buttons::Ok, true); }
void ShowNotice(const char* text) {
    AskWith("\xcc\xe1\xca\xbe" /* 提示 */, text, Buttons::Ok, false);
}
Answer AskYesNo(const char* caption, const char* text) {
    return AskWith(caption, text, Buttons::YesNo, true);
}
Answer AskRetryCancel(const char* caption, const char* text) {
    return AskWith(caption, text, Buttons::RetryCancel, true);
}
void ShowCaptioned(const char* caption, const char* text) {
    AskWith(caption, text, Buttons::Ok, false);
}
void ShowSystemError(const char* operation, const char* systemText) {
    // Without a text the reason is read from errno, so the caller must not let another call change
    // it first. The system's text is taken as UTF-8, while operation is GBK already, like other
    // captions.
    std::string text = Utf8ToGbk(systemText ? systemText : std::strerror(errno));
    ShowCaptioned(operation, text.c_str());
}

}  // namespace kesta
