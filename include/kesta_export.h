// What the shared library exports: the symbols marked KESTA_API, and no
// private member of a public class (KESTA_HIDDEN, which keeps the layout).
#ifndef KESTA_EXPORT_H
#define KESTA_EXPORT_H

#if defined(KESTA_BUILDING)
#define KESTA_API __attribute__((visibility("default")))
#else
#define KESTA_API
#endif
#define KESTA_HIDDEN __attribute__((visibility("hidden")))

#endif
