// SPDX-License-Identifier: Apache-2.0
#include "support/recording_dc.h"

#include <climits>

namespace kesta::test {

namespace {

// Takes the place of a drawing device and records the drawing calls in order, so that tests can
// compare them. Fonts and pens get ids counting from 1, which index the recorded lists at id - 1,
// while 0 means that nothing is selected. The caller owns the objects; their destructors report
// back through Deleted, so the context has to outlive them. Selecting an object of another
// context, or deleting a selected one, adds a line to faults.
class RecordingFont : public DcFont {
public:
    RecordingFont(RecordingDc& dc, int id) : dc(dc), id(id) {}
    ~RecordingFont() override { dc.Deleted(true, id); }
    RecordingDc& dc;
    const int id;
};

class RecordingPen : public DcPen {
public:
    RecordingPen(RecordingDc& dc, int id) : dc(dc), id(id) {}
    ~RecordingPen() override { dc.Deleted(false, id); }
    RecordingDc& dc;
    const int id;
};

}  // namespace

RecordingDc::RecordingDc(int dpiX, int dpiY) : dpiX(dpiX), dpiY(dpiY) {}

RecordingDc::~RecordingDc() = default;

int RecordingDc::LiveObjects() const { return liveFonts + livePens; }

std::unique_ptr<DcFont> RecordingDc::CreateFont(const FontRequest& request) {
    fonts.push_back(Font{request, false});
    // Requests come from spool records, so any int may arrive here.
    auto magnitude = [](int v) { return v == INT_MIN ? INT_MAX : v < 0 ? -v : v; };
    // Without preset metrics a font measures what was requested: height -20 becomes 20, and the
    // ascent below 20 * 4 / 5 = 16. A height of 0 takes that of the start metrics.
    TextMetrics m = fontMetrics.value_or(
        TextMetrics{magnitude(request.averageWidth),
                    request.height == 0 ? startMetrics.height : magnitude(request.height), 0});
    // Widened before multiplying, since a height near INT_MAX times 4 does not fit an int.
    if (!fontMetrics) m.ascent = static_cast<int>(static_cast<long long>(m.height) * 4 / 5);
    metrics.push_back(m);
    ++liveFonts;
    calls.push_back("CreateFont");
    auto font = std::make_unique<RecordingFont>(*this, static_cast<int>(fonts.size()));
    fontHandles.push_back(font.get());
    return font;
}

DcFont* RecordingDc::SelectFont(DcFont* font) {
    DcFont* previous = selectedFont == 0 ? nullptr : fontHandles[selectedFont - 1];
    auto* f = dynamic_cast<RecordingFont*>(font);
    // Null is accepted and deselects. A foreign font is refused: the selection stays as it was and
    // no call is recorded.
    if (font != nullptr && (f == nullptr || &f->dc != this)) {
        faults.push_back("SelectFont: a font of another context");
        return previous;
    }
    selectedFont = f == nullptr ? 0 : f->id;
    calls.push_back("SelectFont " + std::to_string(selectedFont));
    return previous;
}

TextMetrics RecordingDc::GetTextMetrics() {
    return selectedFont == 0 ? startMetrics : metrics[selectedFont - 1];
}

void RecordingDc::TextOut(int x, int y, const char* text, int length) {
    texts.push_back(Text{x, y, std::string(text, static_cast<std::size_t>(length)), selectedFont});
    calls.push_back("TextOut");
}

std::unique_ptr<DcPen> RecordingDc::CreateSolidPen(int width) {
    penWidths.push_back(width);
    ++livePens;
    calls.push_back("CreatePen");
    auto pen = std::make_unique<RecordingPen>(*this, static_cast<int>(penWidths.size()));
    penHandles.push_back(pen.get());
    return pen;
}

DcPen* RecordingDc::SelectPen(DcPen* pen) {
    DcPen* previous = selectedPen == 0 ? nullptr : penHandles[selectedPen - 1];
    auto* p = dynamic_cast<RecordingPen*>(pen);
    if (pen != nullptr && (p == nullptr || &p->dc != this)) {
        faults.push_back("SelectPen: a pen of another context");
        return previous;
    }
    selectedPen = p == nullptr ? 0 : p->id;
    calls.push_back("SelectPen " + std::to_string(selectedPen));
    return previous;
}

void RecordingDc::MoveTo(int x, int y) {
    curX = x;
    curY = y;
    calls.push_back("MoveTo");
}

void RecordingDc::LineTo(int x, int y) {
    // A line drawn with no pen selected is kept with width -1. The end point becomes the current
    // position, so the next LineTo goes on from there.
    lines.push_back(Line{curX, curY, x, y, selectedPen == 0 ? -1 : penWidths[selectedPen - 1]});
    curX = x;
    curY = y;
    calls.push_back("LineTo");
}

void RecordingDc::FillWhite(int, int, int, int) { calls.push_back("FillWhite"); }

int RecordingDc::InchThousandthsToDevice(int value, Axis axis) {
    // The value is in thousandths of an inch: 500 at 600 dpi gives 300 device units.
    return ScaleRounded(value, axis == Axis::Horizontal ? dpiX : dpiY, 1000);
}

int RecordingDc::TenthMillimetresToDevice(int value, Axis axis) {
    // An inch has 254 tenths of a millimetre, so 508 at 300 dpi gives 600.
    return ScaleRounded(value, axis == Axis::Horizontal ? dpiX : dpiY, 254);
}

int RecordingDc::HorizontalSizeMm() { return 0; }

void RecordingDc::Deleted(bool isFont, int id) {
    if (isFont) {
        --liveFonts;
        fonts[id - 1].deleted = true;
        // Cleared so that a later SelectFont returns null for this font and not a dangling
        // pointer. The id stays in use, because the entries in fonts and metrics are kept.
        fontHandles[id - 1] = nullptr;
        if (selectedFont == id)
            faults.push_back("font " + std::to_string(id) + " deleted while selected");
        calls.push_back("DeleteFont " + std::to_string(id));
    } else {
        --livePens;
        penHandles[id - 1] = nullptr;
        if (selectedPen == id)
            faults.push_back("pen " + std::to_string(id) + " deleted while selected");
        calls.push_back("DeletePen " + std::to_string(id));
    }
}

}  // namespace kesta::test
