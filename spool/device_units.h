// The spool's unit, inch/1000, in the units of a device context.
#ifndef KESTA_SPOOL_DEVICE_UNITS_H
#define KESTA_SPOOL_DEVICE_UNITS_H

namespace kesta {

class DeviceContext;
class PageSpool;

// value inch/1000 in device units; horizontal 1 for the x axis, any other
// value for the y axis.
int ToDeviceUnits(DeviceContext& dc, int value, int horizontal);
// The recorded line height in vertical device units of dc.
int GetLineHeight(DeviceContext& dc, PageSpool& spool);

}  // namespace kesta

#endif
