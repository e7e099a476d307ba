// SPDX-License-Identifier: Apache-2.0
// A PDF file of KESTA's own, page by page: text as glyphs of the TrueType
// faces Qt finds (embedded as subsets, with the Unicode of every glyph for
// extraction), solid lines and white fills.  Fonts and their metrics are
// Qt's, as on the other targets; only the writing of the file is ours.
// What Qt's engine would spend on each page (a text layout and a painter
// state per item, zlib's default level) is left out.
#ifndef KESTA_PLATFORM_QT_PDF_DOCUMENT_H
#define KESTA_PLATFORM_QT_PDF_DOCUMENT_H

#include <QPageSize>
#include <QString>

#include <functional>
#include <memory>

#include "platform/device_context.h"

namespace kesta::qt {

class PdfDocument {
public:
    // write gets the file's bytes in order and returns false when they could
    // not be written; the document stops writing from then on.  Device
    // units are dots of dpi.
    using Writer = std::function<bool(const char* data, std::size_t size)>;
    PdfDocument(Writer write, const QPageSize& size, int dpi, const QString& title);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // The context of a new page; valid until EndPage.
    DeviceContext* StartPage();
    bool EndPage();
    // Writes the fonts, the page tree and the cross-reference table; false
    // when any write failed.
    bool Finish();

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace kesta::qt

#endif
