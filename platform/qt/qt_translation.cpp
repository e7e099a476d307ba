// SPDX-License-Identifier: Apache-2.0
#include "platform/qt/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QThread>
#include <QTranslator>

namespace kesta::qt {

namespace {

int depth = 0;  // GUI thread only

// Loaded once and kept: a translator is cheap, and it must not be destroyed
// behind an application that still lists it.
QTranslator* Translation() {
    static QTranslator* const translator = [] {
        auto* t = new QTranslator;
        if (!t->load(QStringLiteral("qtbase_zh_CN"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            delete t;
            return static_cast<QTranslator*>(nullptr);
        }
        return t;
    }();
    return translator;
}

}  // namespace

QtChineseTexts::QtChineseTexts() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) return;
    counted = true;
    if (depth++ == 0) {
        if (QTranslator* t = Translation()) installed = QCoreApplication::installTranslator(t);
    }
}

QtChineseTexts::~QtChineseTexts() {
    if (!counted) return;
    --depth;
    if (installed && QCoreApplication::instance() != nullptr)
        QCoreApplication::removeTranslator(Translation());
}

}  // namespace kesta::qt
