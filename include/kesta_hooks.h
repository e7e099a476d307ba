// SPDX-License-Identifier: Apache-2.0
/**
 * @file kesta_hooks.h
 * @brief A client's own hooks into KESTA: the prompter that shows KESTA's
 * messages and asks its questions, and the handler of a fatal error.
 *
 * By default KESTA shows its messages in Qt message boxes while a
 * QApplication runs on the calling thread and on standard error otherwise
 * (a question is then read from the terminal, or answered with its safe
 * choice when standard input is none).  A GUI client installs its own
 * prompter to show them in its own dialogs, and its own fatal handler to
 * save its work before a fatal error ends the process.
 *
 * All texts are GBK bytes.
 */
#ifndef KESTA_HOOKS_H
#define KESTA_HOOKS_H

#include <string>
#include <vector>

#include "kesta_export.h"

namespace kesta {

/** The buttons of a message. */
enum class Buttons {
    Ok,          ///< a message: OK only
    YesNo,       ///< a question: Yes or No
    RetryCancel  ///< a failure that may pass: Retry or Cancel
};

/** The button the user chose. */
enum class Answer { Ok, Yes, No, Retry, Cancel };

/** One message or question of KESTA. */
struct Message {
    const char* caption;            ///< GBK, e.g. "错误" for an error
    const char* text;               ///< GBK
    Buttons buttons = Buttons::Ok;  ///< the buttons to offer
    /// Set for errors and questions, which belong to no window of the
    /// client (a message box of the whole application).
    bool systemModal = false;
};

/**
 * Shows KESTA's messages and asks its questions.  Ask is called on the
 * thread that runs the report, and must return the answer: for Buttons::Ok
 * Answer::Ok, for Buttons::YesNo Answer::Yes or Answer::No, for
 * Buttons::RetryCancel Answer::Retry or Answer::Cancel.
 */
class Prompter {
public:
    virtual ~Prompter() = default;
    /// Shows the message and returns the button chosen.
    virtual Answer Ask(const Message& message) = 0;
};

/**
 * Installs the client's prompter for every thread of the process; null
 * puts KESTA's own back.  The prompter is not owned and must outlive its
 * use.  Install it before a report runs.
 */
KESTA_API void SetPrompter(Prompter* prompter);

/**
 * Called with the message (GBK) of a fatal error: a report that cannot go
 * on (no memory for its pages, a value its format cannot show).  KESTA has
 * already handed every output file and printer job the bytes committed
 * before, and shown the message through the prompter.  The process ends
 * with exit status 255 when the handler returns.
 */
using FatalHandler = void (*)(const char* gbkMessage);

/** Installs the client's fatal handler; null removes it. */
KESTA_API void SetFatalHandler(FatalHandler handler);

/**
 * Removes the files that running reports are writing beside their targets
 * (a file made anew takes its target's place only when its run succeeds),
 * for a client's handler of a signal that ends the process, such as SIGINT
 * or SIGTERM: the targets stay as they were and nothing half-written is
 * left.  The print server's jobs that runs have created and not yet ended
 * are cancelled too, so that none waits there empty or in part.
 * Async-signal-safe.
 */
KESTA_API void RemoveUnfinishedOutput() noexcept;

/**
 * For a program that makes many files in a row (kesta run --split): while
 * the calling thread holds its commits, a file of file mode made anew whose
 * run succeeds is left whole under its hidden name beside its target,
 * neither synced nor in its place, and CommitHeldOutputs puts the thread's
 * held files in place together, with one wait on the disk for many files
 * where each file alone waits for its own sync and its folder's.  The run's
 * success then says the file was written; the commit says it is in place
 * and on disk.  RemoveUnfinishedOutput removes held files too, and a thread
 * that ends holding files removes them.  Holding is off by default.
 */
KESTA_API void HoldOutputCommits(bool hold);

/** How many files the calling thread holds. */
KESTA_API int HeldOutputCount();

/**
 * Syncs every file the calling thread holds, then puts each in its
 * target's place (a rename, or a copy into a target with other hard links)
 * and syncs each folder once.  One entry a file, in the order held: empty
 * for a file now in place and on disk, else what failed, on what and why;
 * such a file's hidden file is removed and its target stays as it was.
 * The thread holds none afterwards.
 */
KESTA_API std::vector<std::string> CommitHeldOutputs();

/**
 * For a program that keeps its own record of which outputs reached the disk
 * and makes again one that did not (kesta serve): while the calling thread
 * skips its output syncs, a file made anew whose run succeeds (the text file
 * of file mode, a PDF, a PNG target's pages) still takes its target's place
 * by a rename, so a reader sees the old file or the whole new one, but
 * neither the file nor its folder's new name waits for the disk: after a
 * crash or a power cut the target may be missing, empty or cut short.  The
 * files the thread holds (HoldOutputCommits) are still synced when they are
 * committed.  Skipping is off by default.
 */
KESTA_API void SkipOutputSyncs(bool skip);

}  // namespace kesta

#endif
