// SPDX-License-Identifier: Apache-2.0
#include "platform/fatal.h"

#include <atomic>
#include <cstdlib>

#include "platform/prompter.h"

namespace kesta {

namespace {
// Ends the process on an error it cannot go on from: the flush hooks run first, then the message
// is shown, then the handler is called, and the process exits if that returns.
std::atomic<FatalHandler> handler{nullptr};
std::atomic<FlushHook> flushHooks[kMaxFlushHooks];
}  // namespace

void SetFatalHandler(FatalHandler h) { handler.store(h); }
void AddFatalFlushHook(FlushHook hook) {
    for (auto& slot : flushHooks) {
        FlushHook empty = nullptr;
        // A failed exchange loads the slot's hook into empty, so a hook that is already listed is
        // found here and not added twice.
        if (slot.compare_exchange_strong(empty, hook) || empty == hook) return;
    }
}

void Fatal(const char* gbkMessage) {
    for (auto& slot : flushHooks)
        if (FlushHook hook = slot.load()) hook();
    ShowError(gbkMessage);
    if (FatalHandler h = handler.load()) h(gbkMessage);
    std::exit(-1);
}

}  // namespace kesta
