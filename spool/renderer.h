// SPDX-License-Identifier: Apache-2.0
// Draws one recorded page on a device context: text lines on a grid of
// character cells (one byte, one cell), font-text items over them, rules
// over both.
#ifndef KESTA_SPOOL_RENDERER_H
#define KESTA_SPOOL_RENDERER_H

#include <memory>

namespace kesta {

class DcFont;
class DeviceContext;
class PageSpool;

// columnOffset cells are added to every column and lineOffset lines to every
// line number; page counts from 1 (0 and below draw what precedes the first
// "@EndPage"); scale multiplies every recorded size except pen widths.
// Fonts and pens are made and released within the call, and the context
// keeps the font and pen it had.  Moves the spool's cursor.
void RenderPage(DeviceContext& dc, int columnOffset, int lineOffset, PageSpool& spool, int page,
                double scale);

// Fonts from sizes in inch/1000: the page's main font asks for a fixed pitch,
// a font-text item's font for none.
std::unique_ptr<DcFont> CreateCellFont(DeviceContext& dc, const char* face, int width, int height);
std::unique_ptr<DcFont> CreateItemFont(DeviceContext& dc, const char* face, int width, int height);

// The widest line of every page in character cells: its text, rules and
// font-text items (an item counted by its bytes, as if in cells).
int RecordedColumns(PageSpool& spool);

int GetCellWidth(DeviceContext& dc);
int GetTextHeight(DeviceContext& dc);

// length bytes of GBK text from (x, y) on, every byte on its own cell of the
// selected font's average width, a two-byte character on two.
void DrawCellText(DeviceContext& dc, int x, int y, const char* text, int length);

}  // namespace kesta

#endif
