// The few internals the shared library's Qt module calls into libkesta
// (platform/qt_module.h): visible from the library, unlike the rest of its
// insides, yet no part of the public interface in KESTA.h.
#ifndef KESTA_PLATFORM_INTERNAL_API_H
#define KESTA_PLATFORM_INTERNAL_API_H

#define KESTA_INTERNAL __attribute__((visibility("default")))

#endif
