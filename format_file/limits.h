// SPDX-License-Identifier: Apache-2.0
// The sizes the format file's rules are made of, for the engine and for the
// command that checks and fills a file before the engine runs it.  The
// engine's records in KESTA.h hold these sizes; report/ asserts that they do.
#ifndef KESTA_FORMAT_FILE_LIMITS_H
#define KESTA_FORMAT_FILE_LIMITS_H

#include <cstddef>

namespace kesta {

// Bytes of a format file, as the engine keeps it (after a UTF-8 file is
// converted to GBK).
inline constexpr int kMaxFormatFileSize = 30720;
// A UTF-8 file of a GBK file that fits: at most three bytes for two, and the
// byte-order mark.
inline constexpr int kMaxUtf8FormatFileSize = kMaxFormatFileSize / 2 * 3 + 3;
// The engine reads lines through a buffer of this size; a longer line loses
// one byte and goes on as a line of its own.
inline constexpr int kLineBufferSize = 10000;
inline constexpr int kMaxLineBytes = kLineBufferSize - 1;

// KST_Begin keeps this many bytes of a section name.
inline constexpr std::size_t kMaxSectionName = 40;
// A bound value's name keeps this many bytes.
inline constexpr std::size_t kMaxValueName = 39;
// Values bound in one section before its commit.
inline constexpr std::size_t kMaxBoundValues = 1000;
// Width and precision of a value format: digits at most.
inline constexpr int kMaxFormatDigits = 4;
// A font text placeholder's text field keeps this many bytes.
inline constexpr std::size_t kMaxFontText = 49;
// A font text placeholder's face field keeps this many bytes.
inline constexpr std::size_t kMaxFontTextFace = 19;
// A template line keeps this many rules and font texts; the records hold one
// more, which every one beyond the last overwrites.
inline constexpr int kMaxRules = 199;
inline constexpr int kMaxFontTexts = 99;
// The font FACE keeps this many bytes.
inline constexpr std::size_t kMaxFaceBytes = 15;
// A printer name given by the client or the file is kept whole up to 99
// bytes, and refused when longer: a cut name would print somewhere else.
inline constexpr std::size_t kPrinterNameBytes = 100;
inline constexpr int kMaxPrinterName = static_cast<int>(kPrinterNameBytes) - 1;
// A printer code setting (PRINTER_START, CHANGE_PAGE...) of more characters,
// or more codes, counts as missing: sending part of it would leave the
// printer in an unknown state.
inline constexpr int kMaxCodeValue = 99;
inline constexpr int kMaxCodes = 32;
// Longest text sent to a printer queue in one piece: a template line in
// direct mode beyond it stops the run.
inline constexpr int kMaxPrinterLine = 200;

}  // namespace kesta

#endif
