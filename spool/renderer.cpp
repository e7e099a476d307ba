// SPDX-License-Identifier: Apache-2.0
#include "spool/renderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "format_file/format_file.h"
#include "platform/device_context.h"
#include "platform/int_clamp.h"
#include "spool/device_units.h"
#include "spool/page_spool.h"

namespace kesta {

namespace {

constexpr char kEndPage[] = "@EndPage";
constexpr int kFaceFieldSize = 20;
constexpr int kItemTextSize = 255;

// Records come from format files that nobody checks for sensible sizes, so
// all grid arithmetic runs in 64 bits and lands on int saturated.

// atoi's reading, saturated instead of undefined beyond int.
int DecimalAt(const char* p) {
    // strtoll stops at the first character that is no digit, such as the comma that ends the
    // field, and gives 0 when there is none to read. A number beyond 64 bits comes back as the
    // nearest limit, so 99999999999999999999 still ends as the largest int.
    return ClampToInt(static_cast<std::int64_t>(std::strtoll(p, nullptr, 10)));
}

// The number behind the comma that opens field n; false when the record has
// fewer fields (the writers never leave one out).
bool NumberField(const char* record, int n, int& out) {
    // Field 0 is the record's letter, so the comma of field n is the nth one: in "-,12,3,5,40"
    // field 1 is 12 and field 4 is 40. On false, out keeps the value the caller gave it.
    const char* comma = FindNth(record, ',', n);
    if (comma == nullptr) return false;
    out = DecimalAt(comma + 1);
    return true;
}

// Turns a record's lines, counted from 1, and columns, counted from 0, into device units.
// RenderPage fills in the sizes once the main font is selected, since they are measured from it.
struct Grid {
    int columnOffset;
    int lineOffset;
    int cellWidth;
    int textHeight;
    int lineHeight;

    std::int64_t RowTop(int line) const {
        return ClampToInt(std::int64_t{lineOffset} + line - 1) * std::int64_t{lineHeight};
    }
    std::int64_t RowBottom(int line) const {
        return ClampToInt(std::int64_t{lineOffset} + line) * std::int64_t{lineHeight};
    }
    // The column comes in 64 bits so that callers can pass column plus length without overflow.
    std::int64_t ColumnEdge(std::int64_t column) const {
        return ClampToInt(columnOffset + column) * std::int64_t{cellWidth};
    }
};

// A font selected for one scope: deselected, then deleted, on leaving it.
// A font that could not be made leaves the context's font in place.
class SelectedFont {
public:
    SelectedFont(DeviceContext& dc, std::unique_ptr<DcFont> made) : dc(dc), font(std::move(made)) {
        if (font) previous = dc.SelectFont(font.get());
    }
    // The body runs before the members are destroyed, so the context has its former font back by
    // the time this one is deleted.
    ~SelectedFont() {
        if (font) dc.SelectFont(previous);
    }
    SelectedFont(const SelectedFont&) = delete;
    SelectedFont& operator=(const SelectedFont&) = delete;

private:
    DeviceContext& dc;
    std::unique_ptr<DcFont> font;
    DcFont* previous = nullptr;
};

// Without a pen of its own the line is drawn with the one the context already has. The former pen
// is selected again before the new one is deleted on return.
void DrawLine(DeviceContext& dc, int width, std::int64_t x1, std::int64_t y1, std::int64_t x2,
              std::int64_t y2) {
    std::unique_ptr<DcPen> pen = dc.CreateSolidPen(width);
    DcPen* previous = pen ? dc.SelectPen(pen.get()) : nullptr;
    dc.MoveTo(ClampToInt(x1), ClampToInt(y1));
    dc.LineTo(ClampToInt(x2), ClampToInt(y2));
    if (pen) dc.SelectPen(previous);
}

// Calls draw for every record of the page up to its "@EndPage", or up to the
// end of the spool where that record was lost to a spool that refused it.
template <typename Draw>
void ForEachRecordOfPage(PageSpool& spool, int page, Draw draw) {
    // Each call finds the page anew, which lets RenderPage go over the same page several times.
    // The callback must not move the spool's reading position, nor keep the pointer, as the buffer
    // is overwritten by the next record.
    if (GotoPage(spool, page) != 1) return;
    char record[kSpoolRecordMax + 1];
    while (spool.ReadNext(record, kSpoolRecordMax) == 0) {
        if (std::strcmp(record, kEndPage) == 0) break;
        draw(static_cast<const char*>(record));
    }
}

void DrawTextRecord(DeviceContext& dc, const Grid& g, const char* record) {
    int line = 0;
    // The text is all that follows the second comma, so commas inside it are printed too.
    const char* second = FindNth(record, ',', 2);
    if (!NumberField(record, 1, line) || second == nullptr) return;
    const char* text = second + 1;
    // Centres the text in its row: a row of 20 and text of 14 leave 3 above. RenderPage has made
    // sure that the difference is not negative.
    const std::int64_t y = g.RowTop(line) + (std::int64_t{g.lineHeight} - g.textHeight) / 2;
    DrawCellText(dc, ClampToInt(g.ColumnEdge(0)), ClampToInt(y), text,
                 static_cast<int>(std::strlen(text)));
}

void DrawFontTextRecord(DeviceContext& dc, const Grid& g, double scale, const char* record) {
    int line = 0, height = 0, width = 0, column = 0, offset = 0;
    if (!NumberField(record, 1, line) || !NumberField(record, 3, height) ||
        !NumberField(record, 4, width) || !NumberField(record, 5, column) ||
        !NumberField(record, 6, offset))
        return;
    char face[kFaceFieldSize];
    char text[kItemTextSize];
    if (GetField(record, ',', 2, face, sizeof face) == nullptr ||
        GetField(record, ',', 7, text, sizeof text) == nullptr)
        return;
    // Has to stay in scope until the text is out, as its destructor deselects the font.
    SelectedFont font(
        dc, CreateItemFont(dc, face, ClampToInt(width * scale), ClampToInt(height * scale)));
    // The offset is scaled like the font and counts down from the top of the row; this text is not
    // centred. Its column is still one of the main font's cells, whatever the width of its own
    // font.
    const std::int64_t y = g.RowTop(line) + ToDeviceUnits(dc, ClampToInt(offset * scale), 0);
    dc.TextOut(ClampToInt(g.ColumnEdge(column)), ClampToInt(y), text,
               static_cast<int>(std::strlen(text)));
}

// Receives the page's text records as well and passes over them in the default case. Pen widths go
// to DrawLine as recorded, without the page's scale.
void DrawRuleRecord(DeviceContext& dc, const Grid& g, const char* record) {
    int line = 0, width = 0, column = 0, length = 0;
    switch (record[0]) {
    case '-': {
        if (!NumberField(record, 1, line) || !NumberField(record, 2, width) ||
            !NumberField(record, 3, column) || !NumberField(record, 4, length))
            return;
        const std::int64_t y = g.RowTop(line) + g.lineHeight / 2;
        // With cells 8 wide, column 5 and length 40 give a line from 40 to 360.
        DrawLine(dc, width, g.ColumnEdge(column), y, g.ColumnEdge(std::int64_t{column} + length),
                 y);
        break;
    }
    case '|': {
        if (!NumberField(record, 1, line) || !NumberField(record, 2, width) ||
            !NumberField(record, 3, column))
            return;
        const std::int64_t x = g.ColumnEdge(column);
        // The bottom of a row is the top of the next, so rules in successive lines join without a
        // gap.
        DrawLine(dc, width, x, g.RowTop(line), x, g.RowBottom(line));
        break;
    }
    case '=': {
        int bottomWidth = 0;
        if (!NumberField(record, 1, line) || !NumberField(record, 2, width) ||
            !NumberField(record, 3, bottomWidth) || !NumberField(record, 4, column) ||
            !NumberField(record, 5, length))
            return;
        const std::int64_t x1 = g.ColumnEdge(column);
        const std::int64_t x2 = g.ColumnEdge(std::int64_t{column} + length);
        // Here a width of 0 means that this edge is left out, while the other two kinds of rule
        // hand a 0 on to the pen.
        if (width != 0) DrawLine(dc, width, x1, g.RowTop(line), x2, g.RowTop(line));
        if (bottomWidth != 0)
            DrawLine(dc, bottomWidth, x1, g.RowBottom(line), x2, g.RowBottom(line));
        break;
    }
    default: break;
    }
}

std::unique_ptr<DcFont> CreateFontIn(DeviceContext& dc, const char* face, int width, int height,
                                     Pitch pitch) {
    FontRequest request;
    request.height = ToDeviceUnits(dc, height, 0);
    request.averageWidth = ToDeviceUnits(dc, width, 1);
    request.pitch = pitch;
    request.face = face != nullptr ? face : "";
    return dc.CreateFont(request);
}

}  // namespace

// The grid takes one width for all characters, hence the fixed pitch.
std::unique_ptr<DcFont> CreateCellFont(DeviceContext& dc, const char* face, int width, int height) {
    return CreateFontIn(dc, face, width, height, Pitch::Fixed);
}

std::unique_ptr<DcFont> CreateItemFont(DeviceContext& dc, const char* face, int width, int height) {
    return CreateFontIn(dc, face, width, height, Pitch::Default);
}

// Reads the whole spool, not one page, and leaves it read to the end, so a page must be sought
// again afterwards. The result is the rightmost column reached, 0 for an empty spool or a failed
// seek; records with missing fields do not count.
int RecordedColumns(PageSpool& spool) {
    std::int64_t widest = 0;
    if (spool.Seek(0) != 0) return 0;
    char record[kSpoolRecordMax + 1];
    while (spool.ReadNext(record, kSpoolRecordMax) == 0) {
        int column = 0, length = 0;
        std::int64_t right = 0;
        switch (record[0]) {
        case 'T':
            if (const char* second = FindNth(record, ',', 2))
                right = static_cast<std::int64_t>(std::strlen(second + 1));
            break;
        case '^':
            // Each character counts as one main cell, though the item's own font may be wider or
            // narrower: column 10 with 20 characters reaches 30.
            if (NumberField(record, 5, column))
                if (const char* seventh = FindNth(record, ',', 7))
                    right =
                        std::int64_t{column} + static_cast<std::int64_t>(std::strlen(seventh + 1));
            break;
        case '-':
            if (NumberField(record, 3, column) && NumberField(record, 4, length))
                right = std::int64_t{column} + length;
            break;
        case '=':
            if (NumberField(record, 4, column) && NumberField(record, 5, length))
                right = std::int64_t{column} + length;
            break;
        case '|':
            if (NumberField(record, 3, column)) right = column;
            break;
        default: break;
        }
        widest = std::max(widest, right);
    }
    return ClampToInt(widest);
}

int GetCellWidth(DeviceContext& dc) { return dc.GetTextMetrics().averageWidth; }

int GetTextHeight(DeviceContext& dc) { return dc.GetTextMetrics().height; }

// Measures the font selected at this moment, so the main font must still be selected for the text
// to keep to the grid.
void DrawCellText(DeviceContext& dc, int x, int y, const char* text, int length) {
    if (text == nullptr) return;
    dc.CellTextOut(x, y, text, length, GetCellWidth(dc));
}

// Draws in three passes over the page: main text, text in its own fonts, then rules, which so lie
// over both.
void RenderPage(DeviceContext& dc, int columnOffset, int lineOffset, PageSpool& spool, int page,
                double scale) {
    Grid g{columnOffset, lineOffset, 0, 0, 0};
    {
        const int fontHeight = GetFontHeight(spool);
        const int fontWidth = GetFontWidth(spool);
        char face[48] = {};
        GetFontFace(spool, face);
        SelectedFont mainFont(dc, CreateCellFont(dc, face, ClampToInt(fontWidth * scale),
                                                 ClampToInt(fontHeight * scale)));
        g.cellWidth = GetCellWidth(dc);
        g.textHeight = GetTextHeight(dc);
        // GetLineHeight knows nothing of the scale, so it is applied here: 30 at 0.5 gives 15.
        // When the row proves too low for the text, the return below skips all three passes.
        g.lineHeight = ClampToInt(GetLineHeight(dc, spool) * scale);
        // Rows lower than the text would let lines overlap: draw nothing.
        if (g.lineHeight < g.textHeight) return;

        // Stays inside the block because the main font is deselected at its end.
        ForEachRecordOfPage(spool, page, [&](const char* record) {
            if (record[0] == 'T') DrawTextRecord(dc, g, record);
        });
    }
    ForEachRecordOfPage(spool, page, [&](const char* record) {
        if (record[0] == '^') DrawFontTextRecord(dc, g, scale, record);
    });
    ForEachRecordOfPage(spool, page, [&](const char* record) { DrawRuleRecord(dc, g, record); });
}

}  // namespace kesta
