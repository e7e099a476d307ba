// Until the preview window lands, a spool-mode run with preview says so.
#include "platform/prompter.h"
#include "preview/show_preview.h"

namespace kesta {
int ShowPreview(PageSpool&) {
    ShowNotice("print preview is not available yet");
    return 0;
}
}  // namespace kesta
