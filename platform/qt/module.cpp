// The entry of libkesta-qt: what the shared library's bridge calls.
#include "platform/cursor.h"
#include "platform/gui.h"
#include "platform/print_target.h"
#include "platform/qt/qt_gui.h"
#include "platform/qt_module.h"
#include "preview/show_preview.h"

extern "C" __attribute__((visibility("default"))) const kesta::QtModuleTable* kesta_qt_module() {
    using namespace kesta;
    static const QtModuleTable table{
        kQtModuleTableVersion, KESTA_RELEASE,   GuiPrompter,          GuiRunning,  ShowQtWaitCursor,
        RestoreQtWaitCursor,   OpenPrintTarget, LastPrintTargetError, ShowPreview,
    };
    return &table;
}
