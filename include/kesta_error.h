// SPDX-License-Identifier: Apache-2.0
/**
 * @file kesta_error.h
 * @brief Why a call of KESTA failed: the calling thread's last error.
 *
 * A call that returns 0 (Run, KST_Commit, GotoLine) or a constructor that
 * leaves its object failed sets the calling thread's last error; read it
 * right after that call, on the same thread.  The message boxes, their GBK
 * texts and the return values are the same whether a client reads it or
 * not.  Each thread has its own: reports run on two threads never see each
 * other's errors.
 *
 * A constructor, Run, KST_Commit and GotoLine clear it when they start; a
 * call that returns 0 because its object failed earlier sets that earlier
 * failure again.  A client's fatal handler (kesta_hooks.h) finds the reason
 * of the fatal error here too.  Texts are UTF-8 and stay valid until the
 * thread's next call of KESTA.
 */
#ifndef KESTA_ERROR_H
#define KESTA_ERROR_H

#include "kesta_export.h"

namespace kesta {

/** What failed.  The numbers are part of the interface and never reused. */
enum class ErrorCode : int {
    None = 0,         ///< no failure since the last call that clears it
    FormatFile = 1,   ///< the format file cannot be read, or is no GBK/UTF-8 text
    Setting = 2,      ///< a setting of the format file is missing or wrong
    Section = 3,      ///< the section committed is not in the format file
    Placeholder = 4,  ///< a placeholder of a template line cannot be filled
    Output = 5,       ///< the output file or descriptor cannot be made or written
    Printer = 6,      ///< no printer, or the printer cannot be opened or written
    Spool = 7,        ///< the pages of a spool-mode run cannot be kept
    Drawing = 8,      ///< the library's drawing part (Qt) cannot be loaded
    Page = 9,         ///< a line asked for lies above the current one
    Stopped = 10,     ///< a hook of the client returned 0
    Argument = 11,    ///< an argument of the client cannot be used
    Data = 12,        ///< a bound value of no known type; a front end's data that cannot be read
};

/** The code of the calling thread's last error; ErrorCode::None if none. */
KESTA_API ErrorCode LastError() noexcept;
/** Its text: what failed, on what and why (UTF-8); "" if none. */
KESTA_API const char* LastErrorString() noexcept;
/** The path of the format file it concerns; "" if unknown. */
KESTA_API const char* LastErrorPath() noexcept;
/** The line of the format file it concerns, from 1; 0 if unknown. */
KESTA_API int LastErrorLine() noexcept;
/** The section of the format file it concerns (UTF-8); "" if none. */
KESTA_API const char* LastErrorSection() noexcept;
/** The placeholder or setting it concerns (UTF-8); "" if none. */
KESTA_API const char* LastErrorPlaceholder() noexcept;
/** Clears the calling thread's last error. */
KESTA_API void ClearLastError() noexcept;

}  // namespace kesta

#endif
