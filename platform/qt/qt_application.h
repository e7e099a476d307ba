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
std::shared_ptr<void> HoldGuiApplication();

}  // namespace kesta::qt

#endif
