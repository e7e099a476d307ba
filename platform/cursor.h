// SPDX-License-Identifier: Apache-2.0
// The wait cursor while a report runs; nothing happens without a GUI.
#ifndef KESTA_PLATFORM_CURSOR_H
#define KESTA_PLATFORM_CURSOR_H

namespace kesta {

// Shows the wait cursor while it lives and puts back the one shown before.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool shown;
};

}  // namespace kesta

#endif
