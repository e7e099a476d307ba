// SPDX-License-Identifier: Apache-2.0
// The GBK names and messages of the format file that more than one room
// uses: the engine, its sections and the command.
#ifndef KESTA_FORMAT_FILE_NAMES_H
#define KESTA_FORMAT_FILE_NAMES_H

namespace kesta::names {

// 缺省: PRINTER_NAME's value that means the system's default printer.
inline constexpr char kDefaultPrinter[] = "\xc8\xb1\xca\xa1";
// 填充行: the section of the filler lines of a page's end.
inline constexpr char kFillerSection[] = "\xcc\xee\xb3\xe4\xd0\xd0";

// 无法打开打印格式说明文件!
inline constexpr char kCannotOpenFormat[] =
    "\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa\xb4\xf2\xd3\xa1\xb8\xf1\xca\xbd\xcb\xb5\xc3\xf7"
    "\xce\xc4\xbc\xfe!";
// 打印格式说明文件太长!
inline constexpr char kFormatTooLong[] =
    "\xb4\xf2\xd3\xa1\xb8\xf1\xca\xbd\xcb\xb5\xc3\xf7\xce\xc4\xbc\xfe\xcc\xab\xb3\xa4!";
// 内存不足以装下格式说明文件!
inline constexpr char kNoMemoryForFormat[] =
    "\xc4\xda\xb4\xe6\xb2\xbb\xd7\xe3\xd2\xd4\xd7\xb0\xcf\xc2\xb8\xf1\xca\xbd\xcb\xb5"
    "\xc3\xf7\xce\xc4\xbc\xfe!";
// 读格式说明文件时出错!
inline constexpr char kFormatReadFailed[] =
    "\xb6\xc1\xb8\xf1\xca\xbd\xcb\xb5\xc3\xf7\xce\xc4\xbc\xfe\xca\xb1\xb3\xf6\xb4\xed!";
// 打印格式说明文件 (path) 第 (line) 行有 GBK 不能表示的字符! / 行不是 UTF-8 文本!
inline constexpr char kFormatFilePrefix[] =
    "\xb4\xf2\xd3\xa1\xb8\xf1\xca\xbd\xcb\xb5\xc3\xf7\xce\xc4\xbc\xfe ";
inline constexpr char kLinePrefix[] = " \xb5\xda ";
inline constexpr char kNoGbkFormSuffix[] =
    " \xd0\xd0\xd3\xd0 GBK \xb2\xbb\xc4\xdc\xb1\xed\xca\xbe\xb5\xc4\xd7\xd6\xb7\xfb!";
inline constexpr char kNotUtf8Suffix[] = " \xd0\xd0\xb2\xbb\xca\xc7 UTF-8 \xce\xc4\xb1\xbe!";

}  // namespace kesta::names

#endif
