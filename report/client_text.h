// SPDX-License-Identifier: Apache-2.0
// The text a client passes (section and value names, KST_String's texts) as
// the engine holds it: GBK.  A client's text is UTF-8 when its format file
// is (or when it says so); it is converted once, where it comes in.
#ifndef KESTA_REPORT_CLIENT_TEXT_H
#define KESTA_REPORT_CLIENT_TEXT_H

#include <string>

namespace kesta {

// text as GBK: text itself when it is ASCII, or when it is no UTF-8 at all
// (GBK bytes, as a client written for GBK passes them); else its
// conversion in scratch, a character GBK lacks becoming '?'.  Null is "".
const char* ClientTextAsGbk(const char* text, std::string& scratch);

}  // namespace kesta

#endif
