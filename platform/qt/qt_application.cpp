// SPDX-License-Identifier: Apache-2.0
#include "platform/qt/qt_application.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

std::shared_ptr<void> HoldGuiApplication(ApplicationUse use) {
    // Threads other than the main one that draw into an image or KESTA's own
    // PDF writer share the application made on the library's thread: Qt
    // supports QPainter on a QImage and its font classes on any thread once
    // the application exists.  Printing through Qt (QPrinter to CUPS) raced
    // when shared, so a printer holds the application alone, and so does
    // the main thread, which makes and ends its own; another thread that
    // needs one meanwhile waits until it has ended, then has its own made.
    // A printer waiting stops new drawers from joining, so that it gets its
    // turn under a steady stream of them.
    static std::mutex mutex;
    static std::condition_variable ended;
    static std::weak_ptr<QGuiApplication> own;
    static std::vector<std::thread::id> holders;  // one entry for each hold
    static bool alive = false;                    // from construction until the destructor returned
    static bool shared = false;                   // drawers on other threads may join it
    static int printersWaiting = 0;
    std::unique_lock<std::mutex> lock(mutex);
    const bool main = OnMainThread();
    const bool drawing = use == ApplicationUse::Drawing && !main;
    const std::thread::id self = std::this_thread::get_id();
    std::shared_ptr<QGuiApplication> held;
    if (!drawing) ++printersWaiting;
    while (alive) {
        const bool holding = std::find(holders.begin(), holders.end(), self) != holders.end();
        if (holding || (drawing && shared && printersWaiting == 0)) {
            held = own.lock();
            if (held) break;
        }
        ended.wait(lock);
    }
    if (!drawing) --printersWaiting;
    if (!held) {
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
            ApplicationThread::Get().Call([&] {
                app = new QGuiApplication(argc, argv);
                // The font database fills from fontconfig at its first
                // question: here, before the drawers ask at once.
                if (drawing) QFontDatabase::families();
            });
        held.reset(app, [main](QGuiApplication* app) {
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
        shared = drawing;
        own = held;
    }
    holders.push_back(self);
    // Each hold records its thread until it is let go; the application ends
    // with the last, outside the lock, as its end takes the lock itself.
    QGuiApplication* const app = held.get();
    return std::shared_ptr<void>(static_cast<void*>(app), [held, self](void*) mutable {
        {
            std::lock_guard<std::mutex> relock(mutex);
            holders.erase(std::find(holders.begin(), holders.end(), self));
        }
        ended.notify_all();
        held.reset();
    });
}

}  // namespace kesta::qt
