// SPDX-License-Identifier: Apache-2.0
// Qt's own texts (the standard buttons of message boxes and input dialogs)
// in Chinese while a window of the library is up: its windows are Chinese
// whatever locale the client runs in.
#ifndef KESTA_PLATFORM_QT_QT_TRANSLATION_H
#define KESTA_PLATFORM_QT_QT_TRANSLATION_H

namespace kesta::qt {

// Installs Qt's zh_CN translation into the running application while it
// lives, unless an outer one holds it already; the client's own translators
// stay as they are.  Without the translation files Qt's English stays.
class QtChineseTexts {
public:
    QtChineseTexts();
    ~QtChineseTexts();
    QtChineseTexts(const QtChineseTexts&) = delete;
    QtChineseTexts& operator=(const QtChineseTexts&) = delete;

private:
    bool counted = false;
    bool installed = false;
};

}  // namespace kesta::qt

#endif
