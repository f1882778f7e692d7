// Types shared by the USB controller driver and the layers above it.
#ifndef DRV_USB_H
#define DRV_USB_H

#include <cstdint>

extern "C" {

// Level of the USB supply as the board's sense function reports it.
enum DRV_USB_VBUS_LEVEL : uint8_t {
    DRV_USB_VBUS_LEVEL_INVALID = 0,
    DRV_USB_VBUS_LEVEL_VALID = 1,
};

// Bus speed; also used as a bit mask of speeds.
enum USB_SPEED : uint8_t {
    USB_SPEED_ERROR = 0,
    USB_SPEED_HIGH = 1,
    USB_SPEED_FULL = 2,
    USB_SPEED_LOW = 4,
};

}  // extern "C"

#endif  // DRV_USB_H
