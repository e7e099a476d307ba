#include <QApplication>
#include <QThread>

#include <clocale>
#include <memory>
#include <string>

#include "platform/qt/host.h"
#include "platform/qt/qt_gui.h"
#include "preview/display_probe.h"
#include "preview/preview_dlg.h"
#include "preview/preview_strings.h"

namespace kesta::qt {

namespace {

// A QApplication of the library's own for a client that runs none.  Qt sets
// the C locale from the environment; the client's own comes back, so its
// printf formats keep their decimal point.
class OwnApplication {
public:
    OwnApplication() {
        const char* current = std::setlocale(LC_ALL, nullptr);
        const std::string locale = current != nullptr ? current : "C";
        app = std::make_unique<QApplication>(argc, argv);
        std::setlocale(LC_ALL, locale.c_str());
    }

private:
    static inline int argc = 1;
    static inline char name[] = "kesta";
    static inline char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};

}  // namespace

int ShowPreview(RecordedPages& pages) {
    std::unique_ptr<OwnApplication> own;
    if (QCoreApplication* running = QCoreApplication::instance()) {
        // Widgets need a QApplication, and only on its thread.
        if (qobject_cast<QApplication*>(running) == nullptr ||
            QThread::currentThread() != running->thread()) {
            ShowError(msg::kNoWidgets);
            return 0;
        }
    } else {
        if (!DisplayAvailable()) {
            ShowError(msg::kNoDisplay);
            return 0;
        }
        own = std::make_unique<OwnApplication>();
    }
    {
        PreviewDlg dialog;
        dialog.SetPages(&pages);
        dialog.exec();  // however it ends, the report is done
    }
    return 1;
}

}  // namespace kesta::qt
