// The graphics print job: every recorded page on the spool's printer.
#ifndef KESTA_SPOOL_PRINT_JOB_H
#define KESTA_SPOOL_PRINT_JOB_H

namespace kesta {

class PageSpool;

// Prints every page of the spool as one document "KESTA"; 1 when printed.
int PrintSpool(PageSpool& spool);

}  // namespace kesta

#endif
