// The preview's texts, GBK bytes as shown to the user.
#ifndef KESTA_PREVIEW_PREVIEW_STRINGS_H
#define KESTA_PREVIEW_PREVIEW_STRINGS_H

namespace kesta::qt::msg {

inline constexpr char kPreviewTitle[] = "\xb4\xf2\xd3\xa1\xd4\xa4\xc0\xc0";  // 打印预览
inline constexpr char kPreviewCaption[] =
    "\xb4\xf2\xd3\xa1\xd4\xa4\xc0\xc0 - [\xb5\xda%d\xd2\xb3\xa3\xac\xb9\xb2%d\xd2\xb3]";  // 打印预览
                                                                                          // -
                                                                                          // [第%d页，共%d页]
inline constexpr char kMenuFirst[] = "\xb5\xda\xd2\xbb\xd2\xb3";            // 第一页
inline constexpr char kMenuPrevious[] = "\xc9\xcf\xd2\xbb\xd2\xb3";         // 上一页
inline constexpr char kMenuNext[] = "\xcf\xc2\xd2\xbb\xd2\xb3";             // 下一页
inline constexpr char kMenuLast[] = "\xd7\xee\xba\xf3\xd2\xb3";             // 最后页
inline constexpr char kMenuZoom[] = "&S.\xb4\xf3\xd0\xa1";                  // &S.大小
inline constexpr char kMenuPrint[] = "&P.\xb4\xf2\xd3\xa1";                 // &P.打印
inline constexpr char kMenuReturn[] = "&X.\xb7\xb5\xbb\xd8";                // &X.返回
inline constexpr char kMenuHelp[] = "&H.\xb0\xef\xd6\xfa";                  // &H.帮助
inline constexpr char kHelpTitle[] = "\xca\xb9\xd3\xc3\xb0\xef\xd6\xfa";    // 使用帮助
inline constexpr char kHelpOk[] = "\xc8\xb7\xb6\xa8";                       // 确定
inline constexpr char kHelpKey[] = "\xbc\xfc\xd6\xb5";                      // 键值
inline constexpr char kHelpFunction[] = "\xb9\xa6\xc4\xdc";                 // 功能
inline constexpr char kKeyUp[] = "\xa1\xfc";                                // ↑
inline constexpr char kKeyDown[] = "\xa1\xfd";                              // ↓
inline constexpr char kKeyLeft[] = "\xa1\xfb";                              // ←
inline constexpr char kKeyRight[] = "\xa1\xfa";                             // →
inline constexpr char kKeyCtrlLeft[] = "Ctrl \xa1\xfb";                     // Ctrl ←
inline constexpr char kKeyCtrlRight[] = "Ctrl \xa1\xfa";                    // Ctrl →
inline constexpr char kScrollUp[] = "\xcf\xf2\xc9\xcf\xb9\xf6\xc6\xc1";     // 向上滚屏
inline constexpr char kScrollDown[] = "\xcf\xf2\xcf\xc2\xb9\xf6\xc6\xc1";   // 向下滚屏
inline constexpr char kScrollLeft[] = "\xcf\xf2\xd7\xf3\xb9\xf6\xc6\xc1";   // 向左滚屏
inline constexpr char kScrollRight[] = "\xcf\xf2\xd3\xd2\xb9\xf6\xc6\xc1";  // 向右滚屏
inline constexpr char kScreenUp[] = "\xcf\xf2\xc9\xcf\xb7\xad\xc6\xc1";     // 向上翻屏
inline constexpr char kScreenDown[] = "\xcf\xf2\xcf\xc2\xb7\xad\xc6\xc1";   // 向下翻屏
inline constexpr char kScreenLeft[] = "\xcf\xf2\xd7\xf3\xb7\xad\xc6\xc1";   // 向左翻屏
inline constexpr char kScreenRight[] = "\xcf\xf2\xd3\xd2\xb7\xad\xc6\xc1";  // 向右翻屏
inline constexpr char kNoDisplay[] =
    "\xc3\xbb\xd3\xd0\xbf\xc9\xd3\xc3\xb5\xc4\xcd\xbc\xd0\xce\xcf\xd4\xca\xbe\xa3\xac\xb2\xbb\xc4"
    "\xdc\xb4\xf2\xbf\xaa\xb4\xf2\xd3\xa1\xd4\xa4\xc0\xc0\xa3\xa1";  // 没有可用的图形显示，不能打开打印预览！
inline constexpr char kNoWidgets[] =
    "\xb1\xbe\xb3\xcc\xd0\xf2\xb5\xc4\xcd\xbc\xd0\xce\xbd\xe7\xc3\xe6\xb2\xbb\xc4\xdc\xcf\xd4\xca"
    "\xbe\xb4\xf2\xd3\xa1\xd4\xa4\xc0\xc0\xa3\xa1";  // 本程序的图形界面不能显示打印预览！

}  // namespace kesta::qt::msg

#endif
