// SPDX-License-Identifier: Apache-2.0
// The preview's texts, GBK bytes as shown to the user.
#ifndef KESTA_PREVIEW_PREVIEW_STRINGS_H
#define KESTA_PREVIEW_PREVIEW_STRINGS_H

namespace kesta::qt::msg {

// Supplies the preview window, its help and its print dialog with their wording, as constants with
// no logic of their own. Chinese characters are spelled as GBK byte pairs in hex escapes, so the
// bytes do not depend on how the compiler reads the source, while ASCII parts stand as themselves.
// Text has to pass through a GBK conversion before Qt shows it, as the print dialog does with
// FromGbk; read as UTF-8 it would be garbled. Some entries are patterns whose placeholders must
// match the values their user fills in.
inline constexpr char kPreviewTitle[] = "\xb4\xf2\xd3\xa1\xd4\xa4\xc0\xc0";  // 打印预览
// Takes two ints in this order, the page shown and then the page count: 3 and 12 give [第3页，共12页].
// These are printf conversions, not the numbered markers of QString::arg used in kOffsetInUse, so
// the two kinds of pattern cannot be filled in the same way.
inline constexpr char kPreviewCaption[] =
    "\xb4\xf2\xd3\xa1\xd4\xa4\xc0\xc0 - [\xb5\xda%d\xd2\xb3\xa3\xac\xb9\xb2%d\xd2\xb3]";  // 打印预览
                                                                                          // -
                                                                                          // [第%d页，共%d页]
inline constexpr char kMenuFirst[] = "\xb5\xda\xd2\xbb\xd2\xb3";             // 第一页
inline constexpr char kMenuPrevious[] = "\xc9\xcf\xd2\xbb\xd2\xb3";          // 上一页
inline constexpr char kMenuNext[] = "\xcf\xc2\xd2\xbb\xd2\xb3";              // 下一页
inline constexpr char kMenuLast[] = "\xd7\xee\xba\xf3\xd2\xb3";              // 最后页
// The ampersand makes the next letter the item's Alt shortcut in a Qt menu and is not displayed
// itself. The letters taken are S, P, X and H here and W, F, B and D further down; a new item
// needs another one, while the four page moves have none.
inline constexpr char kMenuZoom[] = "&S.\xb4\xf3\xd0\xa1";                   // &S.大小
inline constexpr char kMenuPrint[] = "&P.\xb4\xf2\xd3\xa1";                  // &P.打印
inline constexpr char kMenuReturn[] = "&X.\xb7\xb5\xbb\xd8";                 // &X.返回
inline constexpr char kMenuHelp[] = "&H.\xb0\xef\xd6\xfa";                   // &H.帮助
inline constexpr char kHelpTitle[] = "\xca\xb9\xd3\xc3\xb0\xef\xd6\xfa";     // 使用帮助
inline constexpr char kHelpOk[] = "\xc8\xb7\xb6\xa8";                        // 确定
inline constexpr char kHelpKey[] = "\xbc\xfc\xd6\xb5";                       // 键值
inline constexpr char kHelpFunction[] = "\xb9\xa6\xc4\xdc";                  // 功能
// The four arrows share the lead byte a1 and differ in the second: right fa, left fb, up fc, down
// fd. A slip in that byte still shows a valid arrow, but the wrong one.
inline constexpr char kKeyUp[] = "\xa1\xfc";                                 // ↑
inline constexpr char kKeyDown[] = "\xa1\xfd";                               // ↓
inline constexpr char kKeyLeft[] = "\xa1\xfb";                               // ←
inline constexpr char kKeyRight[] = "\xa1\xfa";                              // →
inline constexpr char kKeyCtrlLeft[] = "Ctrl \xa1\xfb";                      // Ctrl ←
inline constexpr char kKeyCtrlRight[] = "Ctrl \xa1\xfa";                     // Ctrl →
inline constexpr char kScrollUp[] = "\xcf\xf2\xc9\xcf\xb9\xf6\xc6\xc1";      // 向上滚屏
inline constexpr char kScrollDown[] = "\xcf\xf2\xcf\xc2\xb9\xf6\xc6\xc1";    // 向下滚屏
inline constexpr char kScrollLeft[] = "\xcf\xf2\xd7\xf3\xb9\xf6\xc6\xc1";    // 向左滚屏
inline constexpr char kScrollRight[] = "\xcf\xf2\xd3\xd2\xb9\xf6\xc6\xc1";   // 向右滚屏
// The texts for turning a screen differ from those for scrolling in the third character alone, b7
// ad in place of b9 f6.
inline constexpr char kScreenUp[] = "\xcf\xf2\xc9\xcf\xb7\xad\xc6\xc1";      // 向上翻屏
inline constexpr char kScreenDown[] = "\xcf\xf2\xcf\xc2\xb7\xad\xc6\xc1";    // 向下翻屏
inline constexpr char kScreenLeft[] = "\xcf\xf2\xd7\xf3\xb7\xad\xc6\xc1";    // 向左翻屏
inline constexpr char kScreenRight[] = "\xcf\xf2\xd3\xd2\xb7\xad\xc6\xc1";   // 向右翻屏
inline constexpr char kKeyWheel[] = "\xb9\xf6\xc2\xd6";                      // 滚轮
inline constexpr char kKeyCtrlWheel[] = "Ctrl \xb9\xf6\xc2\xd6";             // Ctrl 滚轮
inline constexpr char kScrollUpDown[] = "\xc9\xcf\xcf\xc2\xb9\xf6\xc6\xc1";  // 上下滚屏
inline constexpr char kZoomInOut[] = "\xb7\xc5\xb4\xf3\xcb\xf5\xd0\xa1";     // 放大缩小
inline constexpr char kGoToPage[] = "\xd7\xaa\xb5\xbd\xc4\xb3\xd2\xb3";      // 转到某页
inline constexpr char kGoToTitle[] = "\xd7\xaa\xb5\xbd\xd2\xb3";             // 转到页
// The digit 1 is written as \x31 because a hex escape runs on through every hex digit after it: a
// plain 1 behind \xa8 would be read as part of that escape. The percent sign is no hex digit and
// ends the escape before it. With 12 pages the label reads 页号（1－12）：.
inline constexpr char kGoToLabel[] =
    "\xd2\xb3\xba\xc5\xa3\xa8\x31\xa3\xad%d\xa3\xa9\xa3\xba";  // 页号（1－%d）：
// The break falls inside a character: c4 ends the first piece and dc opens the second. Adjacent
// literals are joined without a gap, so the pair survives, but nothing may be put between the
// pieces.
inline constexpr char kNoDisplay[] =
    "\xc3\xbb\xd3\xd0\xbf\xc9\xd3\xc3\xb5\xc4\xcd\xbc\xd0\xce\xcf\xd4\xca\xbe\xa3\xac\xb2\xbb\xc4"
    "\xdc\xb4\xf2\xbf\xaa\xb4\xf2\xd3\xa1\xd4\xa4\xc0\xc0\xa3\xa1";  // 没有可用的图形显示，不能打开打印预览！
// Here too the pieces split one character, ca and be, and must stay next to each other.
inline constexpr char kNoWidgets[] =
    "\xb1\xbe\xb3\xcc\xd0\xf2\xb5\xc4\xcd\xbc\xd0\xce\xbd\xe7\xc3\xe6\xb2\xbb\xc4\xdc\xcf\xd4\xca"
    "\xbe\xb4\xf2\xd3\xa1\xd4\xa4\xc0\xc0\xa3\xa1";  // 本程序的图形界面不能显示打印预览！

// The preview for forms: zoom to fit, the background, the print dialog.
// &W.页宽
inline constexpr char kMenuFitWidth[] = "&W.\xd2\xb3\xbf\xed";
// &F.整页
inline constexpr char kMenuFitPage[] = "&F.\xd5\xfb\xd2\xb3";
// &B.背景：开
inline constexpr char kMenuBackgroundOn[] = "&B.\xb1\xb3\xbe\xb0\xa3\xba\xbf\xaa";
// &B.背景：关
inline constexpr char kMenuBackgroundOff[] = "&B.\xb1\xb3\xbe\xb0\xa3\xba\xb9\xd8";
// &D.打印...
inline constexpr char kMenuPrintDialog[] = "&D.\xb4\xf2\xd3\xa1...";
// 打印对话框
inline constexpr char kPrintDialogKey[] = "\xb4\xf2\xd3\xa1\xb6\xd4\xbb\xb0\xbf\xf2";
// 打印
inline constexpr char kPrintTitle[] = "\xb4\xf2\xd3\xa1";
// 打印机：
inline constexpr char kPrinterLabel[] = "\xb4\xf2\xd3\xa1\xbb\xfa\xa3\xba";
// PDF 文件
inline constexpr char kPdfFile[] = "PDF \xce\xc4\xbc\xfe";
// （默认）
inline constexpr char kDefaultMark[] = "\xa3\xa8\xc4\xac\xc8\xcf\xa3\xa9";
// （设备）
inline constexpr char kDeviceMark[] = "\xa3\xa8\xc9\xe8\xb1\xb8\xa3\xa9";
// 文件：
inline constexpr char kFileLabel[] = "\xce\xc4\xbc\xfe\xa3\xba";
// 浏览...
inline constexpr char kBrowse[] = "\xe4\xaf\xc0\xc0...";
// 页码范围：
inline constexpr char kPagesLabel[] = "\xd2\xb3\xc2\xeb\xb7\xb6\xce\xa7\xa3\xba";
// 至
inline constexpr char kPagesTo[] = "\xd6\xc1";
// 份数：
inline constexpr char kCopiesLabel[] = "\xb7\xdd\xca\xfd\xa3\xba";
// 偏移：
inline constexpr char kOffsetLabel[] = "\xc6\xab\xd2\xc6\xa3\xba";
// X %1 毫米，Y %2 毫米（%3）
inline constexpr char kOffsetInUse[] =
    "X %1 \xba\xc1\xc3\xd7\xa3\xacY %2 \xba\xc1\xc3\xd7\xa3\xa8%3\xa3\xa9";
// 无（printers.conf 中没有这台打印机）
inline constexpr char kOffsetNone[] =
    "\xce\xde\xa3\xa8printers.conf "
    "\xd6\xd0\xc3\xbb\xd3\xd0\xd5\xe2\xcc\xa8\xb4\xf2\xd3\xa1\xbb\xfa\xa3\xa9";
// 没有可用的打印机：既没有指定打印机，系统也没有默认打印机。可以打印到 PDF 文件。
inline constexpr char kNoPrinterReason[] =
    "\xc3\xbb\xd3\xd0\xbf\xc9\xd3\xc3\xb5\xc4\xb4\xf2\xd3\xa1\xbb\xfa\xa3\xba\xbc\xc8\xc3\xbb\xd3"
    "\xd0\xd6\xb8\xb6\xa8\xb4\xf2\xd3\xa1\xbb\xfa\xa3\xac\xcf\xb5\xcd\xb3\xd2\xb2\xc3\xbb\xd3\xd0"
    "\xc4\xac\xc8\xcf\xb4\xf2\xd3\xa1\xbb\xfa\xa1\xa3\xbf\xc9\xd2\xd4\xb4\xf2\xd3\xa1\xb5\xbd PDF "
    "\xce\xc4\xbc\xfe\xa1\xa3";
// 打印
inline constexpr char kPrintButton[] = "\xb4\xf2\xd3\xa1";
// 取消
inline constexpr char kCancelButton[] = "\xc8\xa1\xcf\xfb";

}  // namespace kesta::qt::msg

#endif
