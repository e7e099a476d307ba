/*
 * Shows the engine's messages as Qt message boxes and sets the wait cursor, both only on the
 * thread that owns a QApplication. Each entry asks OnGuiThread first; elsewhere GuiPrompter gives
 * null and the cursor calls do nothing, so the caller needs another way to ask. ShowWaitCursor and
 * RestoreWaitCursor form a pair.
 */
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>

#include "platform/prompter.h"
#include "platform/qt/host.h"
#include "platform/qt/qt_gui.h"

namespace kesta::qt {

namespace {

bool OnGuiThread() {
    // A process may have a QCoreApplication or QGuiApplication without widgets; a message box
    // needs a QApplication.
    QCoreApplication* app = QCoreApplication::instance();
    return app && qobject_cast<QApplication*>(app) && QThread::currentThread() == app->thread();
}

class QtPrompter : public Prompter {
public:
    Answer Ask(const Message& m) override {
        QString caption = FromGbk(m.caption);
        QString text = FromGbk(m.text);
        QMessageBox box(m.buttons == Buttons::Ok && !m.systemModal ? QMessageBox::Information
                                                                   : QMessageBox::Warning,
                        caption, text, QMessageBox::NoButton,
                        m.systemModal ? nullptr : QApplication::activeWindow());
        switch (m.buttons) {
        case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case Buttons::RetryCancel:
            box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
            break;
        }
        if (m.systemModal) box.setWindowModality(Qt::ApplicationModal);
        int r = box.exec();
        switch (r) {
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        case QMessageBox::Retry: return Answer::Retry;
        case QMessageBox::Cancel: return Answer::Cancel;
        case QMessageBox::Ok: return Answer::Ok;
        // A result that names none of the buttons counts as the answer that starts nothing: No,
        // Cancel or plain Ok.
        default:
            return m.buttons == Buttons::YesNo         ? Answer::No
                   : m.buttons == Buttons::RetryCancel ? Answer::Cancel
                                                       : Answer::Ok;
        }
    }
};

}  // namespace

Prompter* GuiPrompter() {
    static QtPrompter prompter;
    return OnGuiThread() ? &prompter : nullptr;
}

bool GuiRunning() { return OnGuiThread(); }

// True obliges the caller to one RestoreWaitCursor, as Qt stacks override cursors.
bool ShowWaitCursor() {
    if (!OnGuiThread()) return false;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    return true;
}

void RestoreWaitCursor() {
    if (OnGuiThread()) QGuiApplication::restoreOverrideCursor();
}

}  // namespace kesta::qt
