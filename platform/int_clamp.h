// SPDX-License-Identifier: Apache-2.0
// Numbers from format files and spool records, which nobody checks for
// sensible sizes, land on int saturated instead of being undefined.
#ifndef KESTA_PLATFORM_INT_CLAMP_H
#define KESTA_PLATFORM_INT_CLAMP_H

#include <climits>
#include <type_traits>

namespace kesta {

// A wider integer clamped to int; a floating value truncated, then clamped,
// and NaN gives 0.
template <class T>
constexpr int ClampToInt(T v) {
    static_assert(std::is_signed_v<T>, "an unsigned value needs no lower bound");
    if constexpr (std::is_floating_point_v<T>) {
        if (v != v) return 0;
        if (v >= static_cast<T>(INT_MAX)) return INT_MAX;
        if (v <= static_cast<T>(INT_MIN)) return INT_MIN;
    } else {
        if (v > INT_MAX) return INT_MAX;
        if (v < INT_MIN) return INT_MIN;
    }
    return static_cast<int>(v);
}

}  // namespace kesta

#endif
