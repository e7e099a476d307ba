// The Qt application that fonts, images and printers need, made on demand
// inside a client that runs none.
#ifndef KESTA_PLATFORM_QT_QT_APPLICATION_H
#define KESTA_PLATFORM_QT_QT_APPLICATION_H

namespace kesta {

// True when a QGuiApplication runs in the process, after making one when
// there was no Qt application at all: a QApplication when a display is
// there, otherwise a QGuiApplication on the offscreen platform (so that
// message boxes stay on the terminal, where a batch job can answer them).
// False when the client runs a QCoreApplication, which cannot draw text.
bool EnsureGuiApplication();

}  // namespace kesta

#endif
