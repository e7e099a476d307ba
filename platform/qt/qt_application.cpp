#include "platform/qt/qt_application.h"

#include <QApplication>
#include <QGuiApplication>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kesta {

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0;
}

}  // namespace

bool EnsureGuiApplication() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr) return qobject_cast<QGuiApplication*>(app) != nullptr;

    // Qt keeps argc and argv for the application's life, which is the
    // process's.
    static int argc = 1;
    static char name[] = "kesta";
    static char platformOption[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* argv[] = {name, platformOption, offscreen, nullptr};

    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool headless =
        platform != nullptr && *platform != 0
            ? std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0
            : !Set("DISPLAY") && !Set("WAYLAND_DISPLAY");
    // Qt sets the C locale from the environment, and a decimal comma there
    // would change how the client's later reports print their numbers.
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string locale = current != nullptr ? current : "C";
    static QGuiApplication* made = nullptr;
    if (headless) {
        // Without QT_QPA_PLATFORM Qt would try a display and end the process.
        if (platform == nullptr || *platform == 0) argc = 3;
        made = new QGuiApplication(argc, argv);
    } else {
        made = new QApplication(argc, argv);
    }
    std::setlocale(LC_ALL, locale.c_str());
    // Gone at exit, before the Qt statics made with it, as at the end of a
    // Qt program's main(); fontconfig's caches go with it.
    std::atexit([] {
        delete made;
        made = nullptr;
    });
    return true;
}

}  // namespace kesta
