// SPDX-License-Identifier: Apache-2.0
// A watch on the next modal dialog, for the preview's tests.
#ifndef KESTA_TEST_WHEN_MODAL_H
#define KESTA_TEST_WHEN_MODAL_H

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

namespace kesta::test {

// Runs check on the next modal dialog to come up, then makes sure it is
// closed, so that a failure cannot hang the test; the watch ends with the
// object.
class WhenModal {
public:
    explicit WhenModal(std::function<void(QWidget*)> check) {
        QObject::connect(&timer, &QTimer::timeout, [this, check] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            timer.stop();
            check(modal);
            if (modal->isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
            }
        });
        timer.start(10);
    }
    ~WhenModal() { EXPECT_FALSE(timer.isActive()) << "no modal dialog came up"; }
    WhenModal(const WhenModal&) = delete;
    WhenModal& operator=(const WhenModal&) = delete;

private:
    QTimer timer;
};

}  // namespace kesta::test

#endif
