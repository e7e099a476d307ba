// SPDX-License-Identifier: Apache-2.0
// A drawing surface as the renderer, the print job and the preview see it:
// fonts asked for by height, average width, pitch and face, their metrics,
// text placed by its top-left corner, solid black pens and straight lines,
// the two length conversions, and a white fill.  Coordinates are device
// units (printer dots, image pixels), y growing downward.
#ifndef KESTA_PLATFORM_DEVICE_CONTEXT_H
#define KESTA_PLATFORM_DEVICE_CONTEXT_H

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace kesta {

enum class Pitch { Default, Fixed };
enum class Axis { Horizontal, Vertical };

struct FontRequest {
    // Device units.  A positive height asks for the cell height (ascent plus
    // descent), a negative one for the character (em) height, 0 for the
    // context's default; a width of 0 keeps the face's own proportions.
    int height = 0;
    int averageWidth = 0;
    Pitch pitch = Pitch::Default;
    std::string face;  // GBK; a face the system lacks is replaced
};

struct TextMetrics {
    int averageWidth = 0;
    int height = 0;  // ascent + descent
    int ascent = 0;
};

// Handles made by one context and used only with it.  The caller owns them
// and must select something else before destroying one that is selected.
class DcFont {
public:
    virtual ~DcFont() = default;
};

class DcPen {
public:
    virtual ~DcPen() = default;
};

class DeviceContext {
public:
    virtual ~DeviceContext() = default;

    virtual std::unique_ptr<DcFont> CreateFont(const FontRequest& request) = 0;
    // Selects font (null: the font the context started with) and returns the
    // one selected before, null for the starting font.
    virtual DcFont* SelectFont(DcFont* font) = 0;
    virtual TextMetrics GetTextMetrics() = 0;
    // GBK bytes drawn with the selected font, the text's top-left corner at
    // (x, y).  Exactly length bytes are read.
    virtual void TextOut(int x, int y, const char* text, int length) = 0;
    // length bytes of GBK text from (x, y) on, every byte on its own cell of
    // cellWidth units and a two-byte character on two, with the selected
    // font.  A lead byte that ends the text (a line cut inside a character)
    // goes alone.  This one draws character by character with TextOut; a
    // context may draw the run in one go, each character where this puts it.
    virtual void CellTextOut(int x, int y, const char* text, int length, int cellWidth);

    // A solid black pen; width 0 is the device's thinnest line.
    virtual std::unique_ptr<DcPen> CreateSolidPen(int width) = 0;
    // As SelectFont, for pens.
    virtual DcPen* SelectPen(DcPen* pen) = 0;
    virtual void MoveTo(int x, int y) = 0;
    // A line with the selected pen from the current point to (x, y), which
    // becomes the current point.
    virtual void LineTo(int x, int y) = 0;

    virtual void FillWhite(int x, int y, int width, int height) = 0;

    // A page's background (a scanned form): the image file at path (PNG,
    // JPEG or a one-page PDF) with its top-left corner at (x, y), at scale
    // times the size its own resolution gives it.  False, with the thread's
    // last error saying why, when the file cannot be drawn.  A context that
    // draws no images leaves it out.
    virtual bool DrawBackground(const std::string& path, int x, int y, double scale) {
        (void)path, (void)x, (void)y, (void)scale;
        return true;
    }

    // Lengths in 0.001 inch and in 0.1 mm as device units of an axis,
    // rounded to the nearest unit (halves away from zero).
    virtual int InchThousandthsToDevice(int value, Axis axis) = 0;
    virtual int TenthMillimetresToDevice(int value, Axis axis) = 0;
    // The width of the drawable area in millimetres.
    virtual int HorizontalSizeMm() = 0;
};

// The left edge of the cell at byte index of a run that starts at x,
// saturated to int.
inline int CellX(int x, int index, int cellWidth) {
    std::int64_t v = std::int64_t{x} + std::int64_t{index} * cellWidth;
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

inline void DeviceContext::CellTextOut(int x, int y, const char* text, int length, int cellWidth) {
    if (text == nullptr) return;
    int i = 0;
    while (i < length) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            TextOut(CellX(x, i, cellWidth), y, text + i, i + 1 < length ? 2 : 1);
            i += 2;
        } else {
            TextOut(CellX(x, i, cellWidth), y, text + i, 1);
            i += 1;
        }
    }
}

// value * numerator / denominator rounded half away from zero, clamped to
// int; what a context's conversions compute from its resolution.
inline int ScaleRounded(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
    if (denominator <= 0) return 0;
    const std::int64_t product = value * numerator;
    const std::int64_t half = denominator / 2;
    std::int64_t q = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
    if (q > std::numeric_limits<int>::max()) q = std::numeric_limits<int>::max();
    if (q < std::numeric_limits<int>::min()) q = std::numeric_limits<int>::min();
    return static_cast<int>(q);
}

}  // namespace kesta

#endif
