// SPDX-License-Identifier: Apache-2.0
// Message boxes and questions.  Texts are GBK; a prompter converts them only
// where it shows them.  The default prompter uses Qt message boxes while a
// QApplication runs and the terminal otherwise; a client installs its own
// for the process (kesta_hooks.h), a test for its thread (ScopedPrompter).
#ifndef KESTA_PLATFORM_PROMPTER_H
#define KESTA_PLATFORM_PROMPTER_H

#include "kesta_hooks.h"

namespace kesta {

// The prompter in force for the calling thread: the thread's own if one was
// installed with ScopedPrompter, else the process-wide one, else the default.
Prompter& CurrentPrompter();

// Installs a prompter for the calling thread while it lives.
class ScopedPrompter {
public:
    explicit ScopedPrompter(Prompter& prompter);
    ~ScopedPrompter();
    ScopedPrompter(const ScopedPrompter&) = delete;
    ScopedPrompter& operator=(const ScopedPrompter&) = delete;

private:
    Prompter* previous;
};

// 错误: the caption of every error the engine shows.
inline constexpr char kErrorCaption[] = "\xb4\xed\xce\xf3";

// The shapes of message the engine shows.
void ShowError(const char* text);   // caption "错误", system-modal
void ShowNotice(const char* text);  // caption "提示"
Answer AskYesNo(const char* caption, const char* text);
Answer AskRetryCancel(const char* caption, const char* text);
void ShowCaptioned(const char* caption, const char* text);  // OK box
// Shows the system's text of a failure with the operation as caption.  The
// text is UTF-8 or ASCII as the system gives it; null takes strerror(errno).
void ShowSystemError(const char* operation, const char* systemText = nullptr);

// The terminal prompter: caption and text on standard error in the locale's
// encoding; a question is read from the terminal when standard input is one
// and answered with its safe choice (No, Cancel) otherwise.
Prompter& TerminalPrompter();

}  // namespace kesta

#endif
