// Until the graphics print job lands, a spool-mode run without preview says so.
#include "platform/prompter.h"
#include "spool/print_job.h"

namespace kesta {
int PrintSpool(PageSpool&) {
    ShowNotice("graphics printing is not available yet");
    return 0;
}
}  // namespace kesta
