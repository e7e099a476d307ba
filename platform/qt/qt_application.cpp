#include "platform/qt/qt_application.h"

#include <QGuiApplication>

#include <clocale>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kesta::qt {

namespace {

QtMessageHandler previousHandler = nullptr;

// The library's offscreen application needs no runtime folder, but Qt warns
// on every print of a batch job that has none: that line says nothing to
// the user of a report, so it is dropped while the application lives.
void QuietRuntimeDirWarning(QtMsgType type, const QMessageLogContext& context,
                            const QString& text) {
    if (type == QtWarningMsg && text.contains(QLatin1String("XDG_RUNTIME_DIR"))) return;
    if (previousHandler != nullptr)
        previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace

std::shared_ptr<void> HoldGuiApplication() {
    // Qt wants its application made and ended on one thread.  The library's
    // own is held only by the thread that made it; another thread that needs
    // one meanwhile waits until it has ended, then makes its own.
    static std::mutex mutex;
    static std::condition_variable ended;
    static std::weak_ptr<QGuiApplication> own;
    static std::thread::id owner;
    static bool alive = false;  // from construction until the destructor returned
    std::unique_lock<std::mutex> lock(mutex);
    while (alive) {
        if (owner == std::this_thread::get_id()) {
            if (std::shared_ptr<QGuiApplication> held = own.lock()) return held;
        }
        ended.wait(lock);
    }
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
    previousHandler = qInstallMessageHandler(QuietRuntimeDirWarning);
    std::shared_ptr<QGuiApplication> made(
        new QGuiApplication(argc, argv), [](QGuiApplication* app) {
            delete app;  // on its own thread: no other holds it
            // A handler the client installed meanwhile stays.
            QtMessageHandler current = qInstallMessageHandler(previousHandler);
            if (current != QuietRuntimeDirWarning) qInstallMessageHandler(current);
            {
                std::lock_guard<std::mutex> relock(mutex);
                alive = false;
            }
            ended.notify_all();
        });
    std::setlocale(LC_ALL, locale.c_str());
    alive = true;
    owner = std::this_thread::get_id();
    own = made;
    return made;
}

}  // namespace kesta::qt
