// SPDX-License-Identifier: Apache-2.0
// The Qt part of the shared library lives in a module of its own,
// libkesta-qt.so.N, loaded only when a report draws, prints through Qt or
// shows its preview: a report written to a file never maps Qt.  The seam
// runs one way: the library hands the module the table of what it needs from
// the library (QtHost), the module hands back the table of its entries
// (QtModuleTable), and nothing else crosses.  The module exports only its
// entry and never links to the library.
#ifndef KESTA_PLATFORM_QT_MODULE_H
#define KESTA_PLATFORM_QT_MODULE_H

#include <memory>
#include <string>

#include "platform/last_error.h"
#include "platform/print_target.h"

namespace kesta {

class Prompter;
class RecordedPages;

// Bumped whenever a table changes shape; the library also refuses a module
// of another release (its version text), so a stray copy cannot be mixed in.
inline constexpr int kQtModuleTableVersion = 5;  // 5: the thread's skipped output syncs
inline constexpr char kQtModuleEntry[] = "kesta_qt_module";

// What the library lends the module.
struct QtHost {
    int tableVersion;
    std::string (*gbkToUtf8)(const char* gbk);
    void (*showError)(const char* gbk);
    // The calling thread's last error (None clears it).
    void (*setLastError)(PlatformError code, const char* text);
    // Whether the calling thread skips the syncs of its outputs.
    bool (*outputSyncsSkipped)();
};

struct QtModuleTable {
    int tableVersion;
    const char* release;
    Prompter* (*guiPrompter)();
    bool (*guiRunning)();
    bool (*showWaitCursor)();  // true when it was shown and must be put back
    void (*restoreWaitCursor)();
    std::unique_ptr<PrintTarget> (*openPrintTarget)(const char* name, const PaperSize& paper,
                                                    bool usePaper);
    int (*showPreview)(RecordedPages& pages);
};

// The library's table for the module; a test that links the module's
// objects as a unit hands it to them itself.
const QtHost& QtModuleHost();
// Loads the module from path instead of the library's own directory; for a
// program that links the library's objects (the tests), before the first
// report.  Null restores the default.
void SetQtModulePath(const char* path);

}  // namespace kesta

// Defined by the module; the library finds it with dlsym.
extern "C" {
using KestaQtModuleEntry = const kesta::QtModuleTable* (*)(const kesta::QtHost* host);
}

#endif
