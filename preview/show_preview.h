// The print preview of a recorded job, callable without seeing Qt.
#ifndef KESTA_PREVIEW_SHOW_PREVIEW_H
#define KESTA_PREVIEW_SHOW_PREVIEW_H

namespace kesta {

class PageSpool;

// Shows the modal preview of the spool and returns when it is closed.
int ShowPreview(PageSpool& spool);

}  // namespace kesta

#endif
