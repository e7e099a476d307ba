// The entry of libkesta-qt, the one symbol it exports: what the library's
// bridge calls with its own table.
#include <type_traits>

#include "platform/qt/host.h"
#include "platform/qt/qt_gui.h"
#include "platform/qt_module.h"

extern "C" __attribute__((visibility("default"))) const kesta::QtModuleTable* kesta_qt_module(
    const kesta::QtHost* host) {
    using namespace kesta;
    if (host == nullptr || host->tableVersion != kQtModuleTableVersion) return nullptr;
    qt::SetHost(host);
    static const QtModuleTable table{
        kQtModuleTableVersion, KESTA_RELEASE,         qt::GuiPrompter,     qt::GuiRunning,
        qt::ShowWaitCursor,    qt::RestoreWaitCursor, qt::OpenPrintTarget, qt::ShowPreview,
    };
    return &table;
}

static_assert(std::is_same_v<decltype(&kesta_qt_module), KestaQtModuleEntry>,
              "the entry has the type the library's bridge calls it by");
