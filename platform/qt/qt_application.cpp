// SPDX-License-Identifier: Apache-2.0
#include "platform/qt/qt_application.h"

#include <QGuiApplication>
#include <unistd.h>

#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kesta::qt {

namespace {

QtMessageHandler previousHandler = nullptr;

// The library's offscreen application needs no runtime folder, but Qt warns
// on every print of a batch job that has none; and it is made on the
// library's own thread for a client's worker threads on purpose, which Qt
// warns of too.  Those lines say nothing to the user of a report, so they
// are dropped while the application lives.
void QuietRuntimeDirWarning(QtMsgType type, const QMessageLogContext& context,
                            const QString& text) {
    if (type == QtWarningMsg && (text.contains(QLatin1String("XDG_RUNTIME_DIR")) ||
                                 text.contains(QLatin1String("not created in the main()"))))
        return;
    if (previousHandler != nullptr)
        previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

bool OnMainThread() { return ::gettid() == ::getpid(); }

// Qt wants its application made and ended on one thread, and the objects
// of its platform plug-ins keep pointing at that thread's data until the
// process ends.  Made on a client's thread that ends before the process (a
// worker of a pool), that data is freed and the plug-ins' teardown at exit
// reads it: so for such threads the application is made and ended on a
// thread of the library's own that lives as long as the process.  The main
// thread makes its own, as it lives as long as the process, and ending the
// application there also frees the fonts that thread loaded.
class ApplicationThread {
public:
    static ApplicationThread& Get() {
        static ApplicationThread* thread = new ApplicationThread;  // never ended
        return *thread;
    }
    // Runs work on the thread and returns when it is done.
    void Call(const std::function<void()>& work) {
        std::unique_lock<std::mutex> lock(mutex);
        while (pending != nullptr) done.wait(lock);
        pending = &work;
        wake.notify_one();
        while (pending == &work) done.wait(lock);
    }

private:
    ApplicationThread() {
        std::thread([this] { Loop(); }).detach();
    }
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            while (pending == nullptr) wake.wait(lock);
            (*pending)();
            pending = nullptr;
            done.notify_all();
        }
    }
    std::mutex mutex;
    std::condition_variable wake, done;
    const std::function<void()>* pending = nullptr;
};

}  // namespace

std::shared_ptr<void> HoldGuiApplication() {
    // The library's application is held by the thread that asked for it
    // alone (Qt's printing is no place for two threads at once); another
    // thread that needs one meanwhile waits until it has ended, then has
    // its own made.
    static std::mutex mutex;
    static std::condition_variable ended;
    static std::weak_ptr<QGuiApplication> own;
    static std::thread::id owner;
    static bool alive = false;  // from construction until the destructor returned
    std::unique_lock<std::mutex> lock(mutex);
    const bool main = OnMainThread();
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
    QGuiApplication* app = nullptr;
    if (main)
        app = new QGuiApplication(argc, argv);
    else
        ApplicationThread::Get().Call([&] { app = new QGuiApplication(argc, argv); });
    std::shared_ptr<QGuiApplication> made(app, [main](QGuiApplication* app) {
        if (main)
            delete app;  // on its own thread: no other holds it
        else
            ApplicationThread::Get().Call([app] { delete app; });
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
