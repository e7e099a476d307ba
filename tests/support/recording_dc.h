// SPDX-License-Identifier: Apache-2.0
// A device context that draws nothing and records every call, with a chosen
// resolution and fonts whose metrics are exactly what was asked for (or
// fixed ones), so tests can assert exact coordinates.
#ifndef KESTA_TEST_RECORDING_DC_H
#define KESTA_TEST_RECORDING_DC_H

#include <optional>
#include <string>
#include <vector>

#include "platform/device_context.h"

namespace kesta::test {

class RecordingDc : public DeviceContext {
public:
    // Dots per inch of each axis; 1000 makes inch/1000 the device unit.
    RecordingDc(int dpiX = 1000, int dpiY = 1000);
    ~RecordingDc() override;

    struct Text {
        int x, y;
        std::string bytes;  // exactly the bytes passed
        int font;           // id of the selected font, 0 for the starting one
    };
    struct Line {
        int x1, y1, x2, y2;
        int penWidth;  // -1: drawn with the starting pen
    };
    struct Font {
        FontRequest request;
        bool deleted = false;
    };

    // Metrics of every font made from now on; unset, a font measures what
    // it was asked for (an asked height of 0 gives the starting height).
    std::optional<TextMetrics> fontMetrics;
    TextMetrics startMetrics{7, 12, 10};

    std::vector<Text> texts;
    std::vector<Line> lines;
    std::vector<Font> fonts;         // by id - 1
    std::vector<int> penWidths;      // by id - 1
    std::vector<std::string> calls;  // kinds in order: "font", "text", "pen", "line", ...
    // Misuse: a handle deleted while selected, or one of another context.
    std::vector<std::string> faults;

    int SelectedFontId() const { return selectedFont; }
    int SelectedPenId() const { return selectedPen; }
    // Fonts and pens made but not yet deleted.
    int LiveObjects() const;

    std::unique_ptr<DcFont> CreateFont(const FontRequest& request) override;
    DcFont* SelectFont(DcFont* font) override;
    TextMetrics GetTextMetrics() override;
    void TextOut(int x, int y, const char* text, int length) override;
    std::unique_ptr<DcPen> CreateSolidPen(int width) override;
    DcPen* SelectPen(DcPen* pen) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void FillWhite(int x, int y, int width, int height) override;
    int InchThousandthsToDevice(int value, Axis axis) override;
    int TenthMillimetresToDevice(int value, Axis axis) override;
    int HorizontalSizeMm() override;

    // Called by the handles' destructors.
    void Deleted(bool isFont, int id);

private:
    int dpiX, dpiY;
    int selectedFont = 0;
    int selectedPen = 0;
    int liveFonts = 0;
    int livePens = 0;
    int curX = 0, curY = 0;
    std::vector<TextMetrics> metrics;  // by font id - 1
    std::vector<DcFont*> fontHandles;
    std::vector<DcPen*> penHandles;
};

}  // namespace kesta::test

#endif
