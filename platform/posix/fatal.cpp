#include "platform/fatal.h"

#include <atomic>
#include <cstdlib>

#include "platform/prompter.h"

namespace kesta {

namespace {
std::atomic<FatalHandler> handler{nullptr};
std::atomic<FlushHook> flushHook{nullptr};
}  // namespace

void SetFatalHandler(FatalHandler h) { handler.store(h); }
void SetFatalFlushHook(FlushHook hook) { flushHook.store(hook); }

void Fatal(const char* gbkMessage) {
    if (FlushHook hook = flushHook.load()) hook();
    ShowError(gbkMessage);
    if (FatalHandler h = handler.load()) h(gbkMessage);
    std::exit(-1);
}

}  // namespace kesta
