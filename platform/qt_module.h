// The Qt part of the shared library lives in a module of its own,
// libkesta-qt.so.N, loaded only when a report draws, prints through Qt or
// shows its preview: a report written to a file never maps Qt.  The module
// hands the library one table of entries; nothing else crosses.
#ifndef KESTA_PLATFORM_QT_MODULE_H
#define KESTA_PLATFORM_QT_MODULE_H

#include <memory>

#include "platform/print_target.h"

namespace kesta {

class PageSpool;
class Prompter;

// Bumped whenever the table changes shape; the library also refuses a module
// of another release (its version text), so a stray copy cannot be mixed in.
inline constexpr int kQtModuleTableVersion = 1;
inline constexpr char kQtModuleEntry[] = "kesta_qt_module";

struct QtModuleTable {
    int tableVersion;
    const char* release;
    Prompter* (*guiPrompter)();
    bool (*guiRunning)();
    bool (*showWaitCursor)();  // true when it was shown and must be put back
    void (*restoreWaitCursor)();
    std::unique_ptr<PrintTarget> (*openPrintTarget)(const char* name, const PaperSize& paper,
                                                    bool usePaper);
    const char* (*lastPrintTargetError)();
    int (*showPreview)(PageSpool& spool);
};

}  // namespace kesta

// Defined by the module; the library finds it with dlsym.
extern "C" const kesta::QtModuleTable* kesta_qt_module();

#endif
