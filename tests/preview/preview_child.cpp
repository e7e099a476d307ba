// SPDX-License-Identifier: Apache-2.0
// ShowPreview in a process of its own.  "nodisplay": the
// environment offers no display, and the call must come back with 0.
// "ownapp": an offscreen display; the preview makes its own application,
// which closes the dialog as soon as it is up, twice in a row.  "coreapp":
// the client runs an application without widgets.  "show": the client's
// application on whatever display it is given, for a user (or a test) to
// drive.
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "preview/preview_dlg.h"
#include "preview/print_dlg.h"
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
    if (std::strcmp(argv[1], "show") == 0) {
        // For a test that drives the window from outside: once it is up, its
        // window and where its page view and first menu items lie.
        auto* app = new QApplication(argc, argv);
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&timer] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dlg = dynamic_cast<kesta::qt::PreviewDlg*>(w);
                if (dlg == nullptr || !dlg->isVisible() || !dlg->isActiveWindow()) continue;
                timer.stop();
                // Each item as it runs, by its command.
                QObject::connect(dlg->Menu(), &QMenuBar::triggered, [dlg](QAction* a) {
                    const int command = a->data().toInt();
                    QTimer::singleShot(0, dlg, [dlg, command] {
                        std::printf("ran %d view %d %d\n", command, dlg->PageView().width(),
                                    dlg->PageView().height());
                        std::fflush(stdout);
                    });
                });
                const QRect view(dlg->PageView().mapTo(dlg, QPoint(0, 0)), dlg->PageView().size());
                const QRect client(dlg->ClientArea()->mapTo(dlg, QPoint(0, 0)),
                                   dlg->ClientArea()->size());
                std::printf("window %llu\nview %d %d %d %d\n",
                            static_cast<unsigned long long>(dlg->winId()), view.x(), view.y(),
                            view.width(), view.height());
                std::printf("size %d %d\nscreen %d %d\nclient %d %d %d %d\n", dlg->width(),
                            dlg->height(), dlg->screen()->availableGeometry().width(),
                            dlg->screen()->availableGeometry().height(), client.x(), client.y(),
                            client.width(), client.height());
                for (int id : {kesta::qt::kCmdFirstPage, kesta::qt::kCmdPreviousPage}) {
                    const QRect item = dlg->Menu()->actionGeometry(dlg->MenuItem(id));
                    const QPoint at = dlg->Menu()->mapTo(dlg, item.topLeft());
                    std::printf("item %d %d %d %d\n", at.x(), at.y(), item.width(), item.height());
                }
                std::fflush(stdout);
                return;
            }
        });
        timer.start(20);
        // Each print dialog once it is up: its window, its printers, the one
        // chosen, the offset, whether it says why there is no printer, and
        // where its printer box and offset lie.
        QTimer dialogs;
        const kesta::qt::PrintDlg* described = nullptr;
        QObject::connect(&dialogs, &QTimer::timeout, [&described] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = dynamic_cast<kesta::qt::PrintDlg*>(w);
                if (d == nullptr || d == described || !d->isVisible() || !d->isActiveWindow())
                    continue;
                described = d;
                for (int i = 0; i < d->Printers()->count(); ++i)
                    std::printf("entry %s\n", d->Printers()->itemText(i).toUtf8().constData());
                std::printf("chosen %s\noffset %s\nreason %d\n",
                            d->Printers()->currentText().toUtf8().constData(),
                            d->Offset()->text().toUtf8().constData(),
                            d->Reason()->isVisible() ? 1 : 0);
                for (const QWidget* part :
                     {static_cast<QWidget*>(d->Printers()), static_cast<QWidget*>(d->Offset()),
                      static_cast<QWidget*>(d->Reason())}) {
                    const QRect g(part->mapTo(d, QPoint(0, 0)), part->size());
                    std::printf("box %d %d %d %d\n", g.x(), g.y(), g.width(), g.height());
                }
                std::printf("dialog %llu\n", static_cast<unsigned long long>(d->winId()));
                std::fflush(stdout);
            }
        });
        dialogs.start(20);
        const char* none = std::getenv("KESTA_CHILD_NO_PRINTER");
        const int r = kesta::ShowPreview(*kesta::test::PagesJob(
            3, none != nullptr && none[0] == '1' ? "" : kesta::test::kNoPrinter));
        std::printf("result %d\n", r);
        std::fflush(stdout);
        timer.stop();
        delete app;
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
