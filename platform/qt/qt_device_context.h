// SPDX-License-Identifier: Apache-2.0
// The device context on Qt: an active QPainter on a QImage (the preview's
// page bitmap), a QPdfWriter or a QPrinter page, all drawn the same way.
#ifndef KESTA_PLATFORM_QT_DEVICE_CONTEXT_H
#define KESTA_PLATFORM_QT_DEVICE_CONTEXT_H

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QRawFont>
#include <QStringDecoder>

#include "platform/device_context.h"

class QPainter;
class QPaintDevice;

namespace kesta::qt {

class QtDeviceContext : public DeviceContext {
public:
    // painter must stay active for the context's life.  Its state is saved
    // here and restored by the destructor; its font and pen as they are now
    // are the context's starting font and pen.  Device units are the
    // painter's logical coordinates, the resolution its device's logical
    // dots per inch.
    explicit QtDeviceContext(QPainter& painter);
    ~QtDeviceContext() override;
    QtDeviceContext(const QtDeviceContext&) = delete;
    QtDeviceContext& operator=(const QtDeviceContext&) = delete;

    std::unique_ptr<DcFont> CreateFont(const FontRequest& request) override;
    DcFont* SelectFont(DcFont* font) override;
    TextMetrics GetTextMetrics() override;
    void TextOut(int x, int y, const char* text, int length) override;
    // One glyph run with a position for each character, in place of a
    // text layout per character; a character the font has no glyph for
    // (one that TextOut would take from a fallback face) goes by TextOut.
    void CellTextOut(int x, int y, const char* text, int length, int cellWidth) override;

    std::unique_ptr<DcPen> CreateSolidPen(int width) override;
    DcPen* SelectPen(DcPen* pen) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;

    void FillWhite(int x, int y, int width, int height) override;
    bool DrawBackground(const std::string& path, int x, int y, double scale) override;

    int InchThousandthsToDevice(int value, Axis axis) override;
    int TenthMillimetresToDevice(int value, Axis axis) override;
    int HorizontalSizeMm() override;

    QPainter& painter() { return painter_; }

    // The installed family that a request for face ends up with: face itself
    // when it is installed (and of fixed pitch, where that is asked for),
    // else a face with Chinese glyphs.
    static QString FamilyFor(const QString& face, Pitch pitch);
    // The font a request gets on device (its family, size and stretch), and
    // the metrics the renderer lays out with; startFont is the context's
    // font for a request of height 0.
    static QFont FontFor(const FontRequest& request, QPaintDevice* device, const QFont& startFont,
                         QStringDecoder& gbk);
    static TextMetrics MetricsOf(const QFont& font, QPaintDevice* device);
    // The character of the text cell at text[at], for drawing it by its
    // glyph: printable ASCII, or a two-byte GBK character that decodes to
    // one printable character, into *ch; false for anything else (a blank,
    // a control byte, a byte pair that is no character).
    static bool CellChar(const char* text, int at, int length, QStringDecoder& gbk, QChar* ch);

private:
    QPainter& painter_;
    QFont startFont;
    QPen startPen;
    TextMetrics startMetrics;
    DcFont* selectedFont = nullptr;
    DcPen* selectedPen = nullptr;
    TextMetrics metrics;
    QPen linePen;
    QPen textPen;
    QPoint current;
    QStringDecoder gbk;
    QRawFont startRaw;
    bool startRawMade = false;
    QList<quint32> runGlyphs;  // kept between runs: no allocation per line
    QList<QPointF> runPositions;

    const QRawFont& SelectedRawFont();
    void DrawRun();
};

}  // namespace kesta::qt

#endif
