// What the core may ask of the GUI toolkit without seeing it.
#ifndef KESTA_PLATFORM_GUI_H
#define KESTA_PLATFORM_GUI_H

namespace kesta {

class Prompter;

// Message boxes of the running QApplication; null when no GUI runs.
Prompter* GuiPrompter();
// True while a QApplication with a display runs in this process.
bool GuiRunning();
// True when the library's drawing part (Qt, a module of the shared library)
// is at hand; otherwise it has said why (ShowError), and a report that
// needs it fails.
bool QtModuleAvailable();

}  // namespace kesta

#endif
