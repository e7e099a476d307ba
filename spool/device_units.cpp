// SPDX-License-Identifier: Apache-2.0
#include "spool/device_units.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/device_context.h"
#include "platform/int_clamp.h"
#include "spool/page_spool.h"

namespace kesta {

// Turns spool measures into device units. The line height is searched for from the spool's start,
// which moves the cursor, and then converted on the vertical axis.
int ToDeviceUnits(DeviceContext& dc, int value, int horizontal) {
    return dc.InchThousandthsToDevice(value, horizontal == 1 ? Axis::Horizontal : Axis::Vertical);
}

int GetLineHeight(DeviceContext& dc, PageSpool& spool) {
    static constexpr char kKey[] = "@LineHeight(inch/1000)=";
    char record[kSpoolRecordMax + 1];
    int value = 0;  // a spool without the record (never written so) gives 0
    spool.Seek(0);
    while (spool.ReadNext(record, kSpoolRecordMax) == 0) {
        if (std::strstr(record, kKey) != nullptr) {
            // The key itself ends in '=', so strchr cannot return null here;
            // "@LineHeight(inch/1000)=167" gives 167.
            value = ClampToInt(std::strtoll(std::strchr(record, '=') + 1, nullptr, 10));
            break;
        }
    }
    return ToDeviceUnits(dc, value, 0);
}

}  // namespace kesta
