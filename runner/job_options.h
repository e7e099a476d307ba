// SPDX-License-Identifier: Apache-2.0
// A job's options by name, as text: the one reading of them that the C API,
// the Python module, the print service and the kesta command share.  Each
// value is checked as it is set, so a front end reports a bad one at once,
// before any run.
//
//   paper             A4, A5, Letter, Continuous... or WIDTHxHEIGHT in 0.1 mm
//   orientation       portrait or landscape
//   landscape         true or false (orientation as a flag)
//   margins           TOP[,RIGHT[,BOTTOM[,LEFT]]] in 0.1 mm
//   fit               none, width or page
//   sort              true or false: the rows sorted by group_by first
//   empty_numbers     error, zero or blank
//   background        a scanned form (PNG, JPEG, one-page PDF): a path
//   print_background  true or false: the form printed on a printer too
//
// Values are UTF-8, the background's path the system's bytes.  Flags are
// "true"/"false" or "1"/"0"; names and words are case-sensitive save the
// page setup's, which the format file reads without case.
#ifndef KESTA_RUNNER_JOB_OPTIONS_H
#define KESTA_RUNNER_JOB_OPTIONS_H

#include <string>
#include <string_view>

#include "runner/job.h"

class FormatPrn;

namespace kesta::runner {

// Sets the option name of job to value; "" when done, else what is wrong
// (an unknown name, a value it does not take), the job then unchanged.
std::string SetJobOption(Job& job, std::string_view name, std::string_view value);

// Whether name is one of the options above.
bool IsJobOption(std::string_view name);

// The job's page setup and form given to report, over its format file's;
// false, with the library's last error saying why, for a value the report
// refuses or a form that cannot be read.  A report that draws no pages
// takes none of it.
bool ApplyPageSetup(const Job& job, FormatPrn& report);

}  // namespace kesta::runner

#endif
