// SPDX-License-Identifier: Apache-2.0
// A decimal text bound as a number, for the C interface's exact amounts:
// a number's format shows its digits as written, rounded once to the
// format's precision, with no double in between (a Python Decimal, a
// database's numeric).
#ifndef KESTA_REPORT_DECIMAL_VALUE_H
#define KESTA_REPORT_DECIMAL_VALUE_H

class FormatPrn;

namespace kesta {

// Binds name like KST_Double, to the text the returned reference is set to
// ("-1305.10": a sign, digits, a point and digits, no exponent), which the
// client keeps until KST_Commit has run.  A format the exact path does not
// take ("%e", flags other than '-') shows the text's nearest double.
const char*& BindDecimal(FormatPrn& report, const char* name);

}  // namespace kesta

#endif
