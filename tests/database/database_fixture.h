// SPDX-License-Identifier: Apache-2.0
// What the tests of database bodies share: a small report of ten rows a
// page with a running total, run to a text file and read back.
#ifndef KESTA_TESTS_DATABASE_FIXTURE_H
#define KESTA_TESTS_DATABASE_FIXTURE_H

#include <string>

#include "runner/job.h"
#include "test_support.h"

namespace kesta::test {

// Section D shows Name (%-12s), Qty (%d), Price (%.2f) and Note (%-40s), one line
// a row; the footer F the page's sum and the running sum of Price.
void WriteLedgerFormat(const TempDir& dir);
// The job of that report to dir/out.txt, the footer from dir/frame.json.
runner::Job LedgerJob(const TempDir& dir, runner::DatabaseQuery query);
// The text file as UTF-8, each line without its CR and its trailing blanks.
std::string OutputOf(const TempDir& dir);
// A line of section D as the text file shows it, without its trailing blanks.
std::string Row(const std::string& name, const std::string& rest);
// The process's peak resident memory so far, in kB.
long PeakRssKb();

}  // namespace kesta::test

#endif
