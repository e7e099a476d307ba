// The module's entries for the GUI ports (platform/gui.h, platform/cursor.h):
// message boxes and the wait cursor of the running QApplication.
#ifndef KESTA_PLATFORM_QT_QT_GUI_H
#define KESTA_PLATFORM_QT_QT_GUI_H

#include <memory>

namespace kesta {
class Prompter;
class PrintTarget;
class RecordedPages;
struct PaperSize;
}  // namespace kesta

namespace kesta::qt {

// Message boxes of the running QApplication; null when no GUI runs here.
Prompter* GuiPrompter();
// True while a QApplication with a display runs on the calling thread.
bool GuiRunning();
// True when the cursor was set and RestoreWaitCursor() is owed.
bool ShowWaitCursor();
void RestoreWaitCursor();

// See OpenPrintTarget in platform/print_target.h.
std::unique_ptr<PrintTarget> OpenPrintTarget(const char* name, const PaperSize& paper,
                                             bool usePaper);

// See ShowPreview in platform/recorded_pages.h.
int ShowPreview(RecordedPages& pages);

}  // namespace kesta::qt

#endif
