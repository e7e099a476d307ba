// SPDX-License-Identifier: Apache-2.0
// The shared library's side of its Qt module (platform/qt_module.h): the
// Qt-backed entries of the platform interfaces, forwarded to the module,
// which is loaded from this library's own directory on first need.  A
// process that never draws, prints through Qt or previews never maps Qt.
#include "platform/qt_module.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/cursor.h"
#include "platform/encoding.h"
#include "platform/gui.h"
#include "platform/last_error.h"
#include "platform/thread_state.h"
#include "platform/print_target.h"
#include "platform/prompter.h"
#include "platform/recorded_pages.h"
#include "platform/staged_file.h"

namespace kesta {

namespace {

struct Module {
    const QtModuleTable* table = nullptr;
    std::string error;  // why there is no table
};

const char anchor = 0;
const char* pathOverride = nullptr;

// Next to the library itself, so the build tree and an installed tree each
// take their own module; the module's name carries the library's version.
std::string ModulePath() {
    if (pathOverride != nullptr) return pathOverride;
    Dl_info info{};
    if (dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr) {
        if (const char* slash = std::strrchr(info.dli_fname, '/'))
            return std::string(info.dli_fname, slash + 1) + KESTA_QT_MODULE_FILE;
    }
    return KESTA_QT_MODULE_FILE;
}

Module Load() {
    Module m;
    const std::string path = ModulePath();
    // Never closed: its print targets and prompter live on in the library.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        m.error = why != nullptr ? why : path + ": cannot be loaded";
        return m;
    }
    auto entry = reinterpret_cast<KestaQtModuleEntry>(dlsym(handle, kQtModuleEntry));
    const QtModuleTable* table = entry != nullptr ? entry(&QtModuleHost()) : nullptr;
    if (table == nullptr || table->tableVersion != kQtModuleTableVersion ||
        table->release == nullptr || std::strcmp(table->release, KESTA_RELEASE) != 0) {
        m.error = path + ": not the module of this library (release " KESTA_RELEASE ")";
        return m;
    }
    m.table = table;
    return m;
}

const Module& TheModule() {
    static const Module module = Load();
    return module;
}

// The objects the process has loaded since it began: a number that changes
// whenever one more is mapped.
int CountLoads(dl_phdr_info* info, std::size_t, void* adds) {
    *static_cast<unsigned long long*>(adds) = info->dlpi_adds;
    return 1;  // the first object tells
}

// A QApplication can run only where the client has loaded Qt's widgets
// itself; without them there is no GUI, and asking must not load Qt.  Asked
// once a report, so the answer is kept: a dlopen, even one that loads
// nothing, searches the library path under the loader's lock, which reports
// on other threads then wait for.  No is asked again only once the process
// has loaded something since; Qt, once loaded, stays.
bool QtWidgetsInProcess() {
    static std::atomic<bool> loaded{false};
    static std::atomic<unsigned long long> absentAt{0};
    if (loaded.load(std::memory_order_relaxed)) return true;
    unsigned long long adds = 0;
    dl_iterate_phdr(CountLoads, &adds);
    if (adds != 0 && absentAt.load(std::memory_order_relaxed) == adds) return false;
    void* widgets = dlopen("libQt6Widgets.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (widgets == nullptr) {
        dlerror();  // leave no stale error for the client
        absentAt.store(adds, std::memory_order_relaxed);
        return false;
    }
    dlclose(widgets);  // only drops the reference RTLD_NOLOAD took
    loaded.store(true, std::memory_order_relaxed);
    return true;
}

const QtModuleTable* GuiTable() { return QtWidgetsInProcess() ? TheModule().table : nullptr; }

std::string Unavailable() {
    return "the drawing part of the library cannot be loaded: " + TheModule().error;
}

void SetLastErrorForModule(PlatformError code, const char* text) {
    SetPlatformError(code, text != nullptr ? text : "");
}

}  // namespace

const QtHost& QtModuleHost() {
    static const QtHost host{kQtModuleTableVersion, GbkToUtf8, ShowError, SetLastErrorForModule,
                             OutputSyncsSkipped};
    return host;
}

void SetQtModulePath(const char* path) { pathOverride = path; }

bool QtModuleAvailable() {
    if (TheModule().table != nullptr) return true;
    SetLastError(ErrorCode::Drawing, Unavailable());
    ShowError(Unavailable().c_str());
    return false;
}

Prompter* GuiPrompter() {
    const QtModuleTable* t = GuiTable();
    return t != nullptr ? t->guiPrompter() : nullptr;
}

bool GuiRunning() {
    const QtModuleTable* t = GuiTable();
    return t != nullptr && t->guiRunning();
}

WaitCursor::WaitCursor() {
    const QtModuleTable* t = GuiTable();
    shown = t != nullptr && t->showWaitCursor();
}

WaitCursor::~WaitCursor() {
    if (shown) TheModule().table->restoreWaitCursor();
}

std::unique_ptr<PrintTarget> OpenPrintTarget(const char* name, const PaperSize& paper,
                                             bool usePaper) {
    if (const QtModuleTable* t = TheModule().table)
        return t->openPrintTarget(name, paper, usePaper);
    SetPlatformError(PlatformError::Unavailable, Unavailable());
    return nullptr;
}

int ShowPreview(RecordedPages& pages) {
    if (!QtModuleAvailable()) return 0;
    return TheModule().table->showPreview(pages);
}

}  // namespace kesta
