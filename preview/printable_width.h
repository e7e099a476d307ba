// The width the preview gives a page: the spool printer's printable area in
// pixels of the screen.
#ifndef KESTA_PREVIEW_PRINTABLE_WIDTH_H
#define KESTA_PREVIEW_PRINTABLE_WIDTH_H

namespace kesta {

class DeviceContext;
class PageSpool;

// The printer's printable width on its own paper, whole millimetres, in
// horizontal units of screen; 1000 when the printer does not exist.
int ScreenPrintableWidth(PageSpool& spool, DeviceContext& screen);

}  // namespace kesta

#endif
