// SPDX-License-Identifier: Apache-2.0
#include "platform/qt/qt_device_context.h"

#include <QByteArrayView>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/qt/background_image.h"
#include "platform/qt/host.h"

namespace kesta::qt {

namespace {

// Qt keeps glyph positions in 26.6 fixed point and rasterises in int; far
// beyond any page, coordinates are pulled in so that nothing overflows there.
// Only horizontal and vertical lines are drawn, and they stay what they were
// on the page.
constexpr int kMaxCoordinate = 1 << 24;
// A glyph larger than this is no longer text on paper; bounding it keeps a
// runaway size in a format file from asking FreeType for gigantic outlines.
constexpr int kMaxPixelSize = 16384;
constexpr int kMaxPenWidth = 32767;
constexpr int kReferencePixelSize = 1000;

int Coordinate(int v) { return std::clamp(v, -kMaxCoordinate, kMaxCoordinate); }

class QtFont : public DcFont {
public:
    QFont font;
    TextMetrics metrics;
    QRawFont raw;  // made when a run is first drawn in it
    bool rawMade = false;
};

class QtPen : public DcPen {
public:
    QPen pen;
};

// The average character width of Windows' text metrics is that of "x";
// Qt's averageCharWidth() comes from the OS/2 table, which for a CJK face
// averages in the full-width glyphs and would make the cells of a fixed
// pitch font wider than its Latin glyphs.
TextMetrics Measure(const QFont& font, QPaintDevice* device) {
    QFontMetrics fm(font, device);
    return TextMetrics{fm.horizontalAdvance(QLatin1Char('x')), fm.height(), fm.ascent()};
}

QString FirstInstalled(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (QFontDatabase::hasFamily(QString::fromLatin1(name))) return QString::fromLatin1(name);
    return {};
}

QString ChineseFallback(Pitch pitch) {
    // WenQuanYi's monospaced face has no fixed-pitch flag in fontconfig (its
    // CJK glyphs are double width), so it is named first.
    QString named = pitch == Pitch::Fixed
                        ? FirstInstalled({"WenQuanYi Micro Hei Mono", "Noto Sans Mono CJK SC"})
                        : FirstInstalled({"WenQuanYi Micro Hei", "Noto Sans CJK SC"});
    if (!named.isEmpty()) return named;
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    if (pitch == Pitch::Fixed) {
        for (const QString& family : chinese)
            if (QFontDatabase::isFixedPitch(family)) return family;
    }
    return chinese.isEmpty() ? QString() : chinese.front();
}

QString FindFamily(const QString& face, Pitch pitch) {
    if (!face.isEmpty() && QFontDatabase::hasFamily(face) &&
        (pitch == Pitch::Default || QFontDatabase::isFixedPitch(face)))
        return face;
    // Windows' font mapper weighs a fixed pitch above the face name; a face
    // the system does not have ("TmsRmn", "宋体") becomes one that can show
    // the Chinese text of the reports.
    QString fallback = ChineseFallback(pitch);
    return fallback.isEmpty() ? face : fallback;
}

}  // namespace

QString QtDeviceContext::FamilyFor(const QString& face, Pitch pitch) {
    // Every page asks again for the same face, and the database's answer
    // goes through fontconfig each time.  The installed fonts are taken as
    // they were at the first question for the rest of the process; pages may
    // be drawn on several threads.
    static std::mutex guard;
    static std::map<std::pair<QString, Pitch>, QString> known;
    const std::pair<QString, Pitch> key(face, pitch);
    {
        std::lock_guard<std::mutex> lock(guard);
        auto found = known.find(key);
        if (found != known.end()) return found->second;
    }
    QString family = FindFamily(face, pitch);
    std::lock_guard<std::mutex> lock(guard);
    return known.emplace(key, std::move(family)).first->second;
}

QtDeviceContext::QtDeviceContext(QPainter& painter)
    : painter_(painter), gbk(QStringDecoder("GBK")) {
    painter_.save();
    startFont = painter_.font();
    startPen = painter_.pen();
    startMetrics = Measure(startFont, painter_.device());
    metrics = startMetrics;
    linePen = startPen;
    textPen = QPen(Qt::black);
}

QtDeviceContext::~QtDeviceContext() { painter_.restore(); }

std::unique_ptr<DcFont> QtDeviceContext::CreateFont(const FontRequest& request) {
    QPaintDevice* device = painter_.device();
    auto made = std::make_unique<QtFont>();
    made->font = FontFor(request, device, startFont, gbk);
    made->metrics = Measure(made->font, device);
    return made;
}

TextMetrics QtDeviceContext::MetricsOf(const QFont& font, QPaintDevice* device) {
    return Measure(font, device);
}

bool QtDeviceContext::CellChar(const char* text, int at, int length, QStringDecoder& gbk,
                               QChar* ch) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
        if (c <= 0x20 || c >= 0x7F) return false;
        *ch = QChar(c);
        return true;
    }
    if (at + 1 >= length) return false;
    QChar decoded[8];
    gbk.resetState();
    const auto count = gbk.appendToBuffer(decoded, QByteArrayView(text + at, 2)) - decoded;
    if (count != 1 || !decoded[0].isPrint() || decoded[0] == QChar::ReplacementCharacter)
        return false;
    *ch = decoded[0];
    return true;
}

QFont QtDeviceContext::FontFor(const FontRequest& request, QPaintDevice* device,
                               const QFont& startFont, QStringDecoder& gbk) {
    QString face;
    if (gbk.isValid()) {
        gbk.resetState();
        face = gbk.decode(QByteArrayView(request.face.data(), request.face.size()));
    } else {
        face = QString::fromStdString(GbkToUtf8(request.face.c_str()));
    }

    QFont font(FamilyFor(face, request.pitch));
    font.setStyleHint(request.pitch == Pitch::Fixed ? QFont::Monospace : QFont::AnyStyle);
    font.setFixedPitch(request.pitch == Pitch::Fixed);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);

    std::int64_t pixels;
    if (request.height > 0) {
        // A positive height is the cell height, ascent plus descent, which
        // for most faces is some 1.2 times the pixel size that Qt asks for.
        font.setPixelSize(kReferencePixelSize);
        const double reference = QFontMetricsF(font, device).height();
        pixels = reference > 0 ? static_cast<std::int64_t>(request.height *
                                                           double{kReferencePixelSize} / reference)
                               : request.height;
    } else if (request.height < 0) {
        pixels = -static_cast<std::int64_t>(request.height);
    } else {
        pixels = QFontInfo(startFont).pixelSize();
    }
    font.setPixelSize(static_cast<int>(std::clamp<std::int64_t>(pixels, 1, kMaxPixelSize)));
    // Hinting rounds heights; never come out taller than asked, or rows of
    // exactly the font's height would be judged too low.
    if (request.height > 0) {
        for (int tries = 0; tries < 8 && font.pixelSize() > 1 &&
                            QFontMetrics(font, device).height() > request.height;
             ++tries)
            font.setPixelSize(font.pixelSize() - 1);
    }

    if (request.averageWidth != 0) {
        const double natural = QFontMetricsF(font, device).horizontalAdvance(QLatin1Char('x'));
        if (natural > 0) {
            const double wanted = std::abs(static_cast<double>(request.averageWidth));
            const long stretch = std::lround(100.0 * wanted / natural);
            font.setStretch(static_cast<int>(std::clamp<long>(stretch, 1, 4000)));
        }
    }
    return font;
}

DcFont* QtDeviceContext::SelectFont(DcFont* font) {
    DcFont* previous = selectedFont;
    if (auto* qt = dynamic_cast<QtFont*>(font)) {
        painter_.setFont(qt->font);
        metrics = qt->metrics;
        selectedFont = font;
    } else {
        painter_.setFont(startFont);
        metrics = startMetrics;
        selectedFont = nullptr;
    }
    return previous;
}

TextMetrics QtDeviceContext::GetTextMetrics() { return metrics; }

void QtDeviceContext::TextOut(int x, int y, const char* text, int length) {
    if (text == nullptr || length <= 0) return;
    // Text is drawn without a background, so blanks leave no mark; skipping
    // them spares a layout for most cells of a page.
    if (std::all_of(text, text + length, [](char c) { return c == ' '; })) return;
    QString decoded;
    if (gbk.isValid()) {
        gbk.resetState();
        decoded = gbk.decode(QByteArrayView(text, length));
    } else {
        decoded = QString::fromStdString(GbkToUtf8(std::string(text, length).c_str()));
    }
    if (decoded.isEmpty()) return;  // a lone lead byte
    // Text has its own colour, black, as a fresh context's; the pen is for lines.
    painter_.setPen(textPen);
    const std::int64_t baseline = std::int64_t{y} + metrics.ascent;
    painter_.drawText(QPoint(Coordinate(x), Coordinate(static_cast<int>(std::clamp<std::int64_t>(
                                                baseline, -kMaxCoordinate, kMaxCoordinate)))),
                      decoded);
    painter_.setPen(linePen);
}

const QRawFont& QtDeviceContext::SelectedRawFont() {
    if (auto* qt = dynamic_cast<QtFont*>(selectedFont)) {
        if (!qt->rawMade) {
            qt->raw = QRawFont::fromFont(qt->font);
            qt->rawMade = true;
        }
        return qt->raw;
    }
    if (!startRawMade) {
        startRaw = QRawFont::fromFont(startFont);
        startRawMade = true;
    }
    return startRaw;
}

void QtDeviceContext::DrawRun() {
    if (runGlyphs.isEmpty()) return;
    QGlyphRun run;
    run.setRawFont(SelectedRawFont());
    run.setGlyphIndexes(runGlyphs);
    run.setPositions(runPositions);
    painter_.setPen(textPen);
    painter_.drawGlyphRun(QPointF(0, 0), run);
    painter_.setPen(linePen);
    runGlyphs.clear();
    runPositions.clear();
}

void QtDeviceContext::CellTextOut(int x, int y, const char* text, int length, int cellWidth) {
    if (text == nullptr || length <= 0) return;
    const QRawFont& raw = SelectedRawFont();
    if (!raw.isValid() || !gbk.isValid()) {
        DeviceContext::CellTextOut(x, y, text, length, cellWidth);
        return;
    }
    const qreal baseline = Coordinate(static_cast<int>(std::clamp<std::int64_t>(
        std::int64_t{y} + metrics.ascent, -kMaxCoordinate, kMaxCoordinate)));
    int i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int bytes = c >= 0x80 ? (i + 1 < length ? 2 : 1) : 1;
        const int cellX = CellX(x, i, cellWidth);
        const int step = c >= 0x80 ? 2 : 1;
        if (c == ' ') {  // blanks leave no mark
            i += step;
            continue;
        }
        // Anything but a cell's one printable character is left to TextOut.
        QChar ch[1];
        const int count = CellChar(text, i, length, gbk, ch) ? 1 : 0;
        quint32 glyph = 0;
        int glyphs = 1;
        if (count == 1 && !raw.glyphIndexesForChars(ch, 1, &glyph, &glyphs)) glyph = 0;
        if (count == 1 && glyphs == 1 && glyph != 0) {
            runGlyphs.append(glyph);
            runPositions.append(QPointF(Coordinate(cellX), baseline));
        } else {
            DrawRun();  // what was drawn before stays below, as character by character
            TextOut(cellX, y, text + i, bytes);
        }
        i += step;
    }
    DrawRun();
}

std::unique_ptr<DcPen> QtDeviceContext::CreateSolidPen(int width) {
    auto made = std::make_unique<QtPen>();
    // Width 0 is Qt's cosmetic pen, one device pixel whatever the scale.  GDI
    // draws wide solid pens with round ends.
    made->pen = QPen(Qt::black, std::clamp(width, 0, kMaxPenWidth), Qt::SolidLine, Qt::RoundCap,
                     Qt::RoundJoin);
    return made;
}

DcPen* QtDeviceContext::SelectPen(DcPen* pen) {
    DcPen* previous = selectedPen;
    if (auto* qt = dynamic_cast<QtPen*>(pen)) {
        linePen = qt->pen;
        selectedPen = pen;
    } else {
        linePen = startPen;
        selectedPen = nullptr;
    }
    painter_.setPen(linePen);
    return previous;
}

void QtDeviceContext::MoveTo(int x, int y) { current = QPoint(x, y); }

void QtDeviceContext::LineTo(int x, int y) {
    painter_.drawLine(QPoint(Coordinate(current.x()), Coordinate(current.y())),
                      QPoint(Coordinate(x), Coordinate(y)));
    current = QPoint(x, y);
}

void QtDeviceContext::FillWhite(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return;
    painter_.fillRect(QRect(Coordinate(x), Coordinate(y), std::min(width, 2 * kMaxCoordinate),
                            std::min(height, 2 * kMaxCoordinate)),
                      Qt::white);
}

bool QtDeviceContext::DrawBackground(const std::string& path, int x, int y, double scale) {
    QPaintDevice* d = painter_.device();
    const std::shared_ptr<const BackgroundImage> bg =
        LoadBackground(path, std::max(d->logicalDpiX(), d->logicalDpiY()));
    if (!bg) return false;
    const double width = bg->widthMm / 25.4 * d->logicalDpiX() * scale;
    const double height = bg->heightMm / 25.4 * d->logicalDpiY() * scale;
    if (!(width >= 1 && height >= 1) || width > 2.0 * kMaxCoordinate ||
        height > 2.0 * kMaxCoordinate)
        return true;  // nothing to see, or past any page
    painter_.save();
    painter_.setRenderHint(QPainter::SmoothPixmapTransform);
    painter_.drawImage(QRectF(Coordinate(x), Coordinate(y), width, height), bg->image);
    painter_.restore();
    return true;
}

int QtDeviceContext::InchThousandthsToDevice(int value, Axis axis) {
    QPaintDevice* d = painter_.device();
    return ScaleRounded(value, axis == Axis::Horizontal ? d->logicalDpiX() : d->logicalDpiY(),
                        1000);
}

int QtDeviceContext::TenthMillimetresToDevice(int value, Axis axis) {
    QPaintDevice* d = painter_.device();
    return ScaleRounded(value, axis == Axis::Horizontal ? d->logicalDpiX() : d->logicalDpiY(), 254);
}

int QtDeviceContext::HorizontalSizeMm() { return painter_.device()->widthMM(); }

}  // namespace kesta::qt
