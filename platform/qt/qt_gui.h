// The wait cursor of the running QApplication, for WaitCursor and the module's table.
#ifndef KESTA_PLATFORM_QT_QT_GUI_H
#define KESTA_PLATFORM_QT_QT_GUI_H

namespace kesta {

// True when the cursor was set and RestoreQtWaitCursor() is owed.
bool ShowQtWaitCursor();
void RestoreQtWaitCursor();

}  // namespace kesta

#endif
