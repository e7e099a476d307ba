// Fatal errors: the message, the client's fatal handler if it installed one
// (kesta_hooks.h), then the end of the process with exit code -1 (status 255).
#ifndef KESTA_PLATFORM_FATAL_H
#define KESTA_PLATFORM_FATAL_H

#include "kesta_hooks.h"

namespace kesta {

// Shows the message as an error box and ends the process.  Output files are
// flushed first so that nothing committed before is lost.
[[noreturn]] void Fatal(const char* gbkMessage);

// Called by Fatal before the process ends, in the order added (output files
// and printer queues hand on their buffered bytes).  A hook added twice is
// called once; at most kMaxFlushHooks are kept.
using FlushHook = void (*)();
inline constexpr int kMaxFlushHooks = 8;
void AddFatalFlushHook(FlushHook hook);

}  // namespace kesta

#endif
