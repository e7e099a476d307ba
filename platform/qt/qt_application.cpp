#include "platform/qt/qt_application.h"

#include <QGuiApplication>

#include <clocale>
#include <mutex>
#include <string>

namespace kesta {

std::shared_ptr<void> HoldGuiApplication() {
    static std::mutex mutex;
    static std::weak_ptr<QGuiApplication> own;
    std::lock_guard<std::mutex> lock(mutex);
    if (std::shared_ptr<QGuiApplication> held = own.lock()) return held;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (qobject_cast<QGuiApplication*>(app) == nullptr) return nullptr;
        return std::shared_ptr<void>(static_cast<void*>(app), [](void*) {});
    }

    // Qt keeps argc and argv for the application's life and takes the
    // options it knows out of them.
    static int argc;
    static char name[] = "kesta";
    static char platformOption[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* argv[4];
    argc = 3;
    argv[0] = name;
    argv[1] = platformOption;
    argv[2] = offscreen;
    argv[3] = nullptr;
    // Qt sets the C locale from the environment, and a decimal comma there
    // would change how the client's reports print their numbers.
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string locale = current != nullptr ? current : "C";
    auto made = std::make_shared<QGuiApplication>(argc, argv);
    std::setlocale(LC_ALL, locale.c_str());
    own = made;
    return made;
}

}  // namespace kesta
