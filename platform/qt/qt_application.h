// SPDX-License-Identifier: Apache-2.0
// The Qt application that fonts, images and printers need, made on demand
// inside a client that runs none.
#ifndef KESTA_PLATFORM_QT_QT_APPLICATION_H
#define KESTA_PLATFORM_QT_QT_APPLICATION_H

#include <memory>

namespace kesta::qt {

// Keeps a QGuiApplication running while the result lives: the client's own,
// or, in a process that runs none, one made here on the offscreen platform
// (drawing and printing need no display) and ended with its last holder, so
// that the client, or the preview, can make its own application later.
// Null when the client runs a QCoreApplication, which cannot draw text.
// Drawing (into an image or the library's PDF writer) shares the application
// with other threads that draw; printing holds it alone.
enum class ApplicationUse { Drawing, Printing };
std::shared_ptr<void> HoldGuiApplication(ApplicationUse use);

}  // namespace kesta::qt

#endif
