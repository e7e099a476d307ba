// Whether a QApplication made now would find a display.  Qt ends the process
// when no platform plugin starts, so the preview asks first.
#ifndef KESTA_PREVIEW_DISPLAY_PROBE_H
#define KESTA_PREVIEW_DISPLAY_PROBE_H

namespace kesta::qt {

// True when one of the platforms that Qt would try (QT_QPA_PLATFORM, or the
// session's default) is installed and, for X11 and Wayland, its server
// answers.
bool DisplayAvailable();

}  // namespace kesta::qt

#endif
