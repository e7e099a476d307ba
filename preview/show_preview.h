// The print preview of a recorded job, callable without seeing Qt.
#ifndef KESTA_PREVIEW_SHOW_PREVIEW_H
#define KESTA_PREVIEW_SHOW_PREVIEW_H

namespace kesta {

class PageSpool;

// Shows the modal preview of the spool and returns when it is closed: 1.
// Inside a client without a QApplication one is made for the call; where no
// display can be reached, or the running application cannot show widgets,
// a message says so and the result is 0.
int ShowPreview(PageSpool& spool);

}  // namespace kesta

#endif
