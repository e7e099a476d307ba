// The spool's own messages (GBK).
#ifndef KESTA_SPOOL_SPOOL_STRINGS_H
#define KESTA_SPOOL_SPOOL_STRINGS_H

namespace kesta::spool_msg {

// 错误
inline constexpr char kErrorCaption[] = "\xb4\xed\xce\xf3";
// 打印机[%s]未准备好！
inline constexpr char kPrinterNotReady[] =
    "\xb4\xf2\xd3\xa1\xbb\xfa\x5b\x25\x73\x5d\xce\xb4\xd7\xbc\xb1\xb8\xba\xc3\xa3\xa1";

}  // namespace kesta::spool_msg

#endif
