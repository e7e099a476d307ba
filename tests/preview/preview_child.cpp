// ShowPreview in a process that has no QApplication.  "nodisplay": the
// environment offers no display, and the call must come back with 0.
// "ownapp": an offscreen display; the preview makes its own application,
// which closes the dialog as soon as it is up, twice in a row.  "coreapp":
// the client runs an application without widgets.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "preview/preview_dlg.h"
#include "spool/spool_pages.h"
#include "preview_jobs.h"

namespace {

bool closeOnStart = false;

// Runs inside every QApplication constructor: once the preview is up, say
// what it shows and take the Return command.
void CloseThePreview() {
    if (!closeOnStart) return;
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = dynamic_cast<kesta::qt::PreviewDlg*>(w);
            if (dlg == nullptr || !dlg->isVisible()) continue;
            std::printf("shown maximised=%d title=%s\n", dlg->isMaximized() ? 1 : 0,
                        dlg->windowTitle().toUtf8().constData());
            std::fflush(stdout);
            timer->stop();
            dlg->MenuItem(kesta::qt::kCmdReturn)->trigger();
            return;
        }
    });
    timer->start(20);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(CloseThePreview)

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    auto spool = kesta::test::PagesJob(2);
    if (std::strcmp(argv[1], "coreapp") == 0) {
        QCoreApplication app(argc, argv);
        const int r = kesta::ShowPreview(*spool);
        std::printf("result %d app-left=%d\n", r, QCoreApplication::instance() != nullptr ? 1 : 0);
        return 0;
    }
    closeOnStart = std::strcmp(argv[1], "ownapp") == 0;
    const int runs = closeOnStart ? 2 : 1;
    for (int i = 0; i < runs; ++i) {
        const int r = kesta::ShowPreview(*spool);
        std::printf("result %d app-left=%d", r, QCoreApplication::instance() != nullptr ? 1 : 0);
        if (closeOnStart) std::printf(" locale=%s", std::setlocale(LC_ALL, nullptr));
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
