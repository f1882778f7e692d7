// The debug and the production image are built from the same sources. The build defines
// TAG7_DEBUG as 1 for the debug image and 0 for the production image; nothing else differs.
#ifndef BUILD_VARIANT_H
#define BUILD_VARIANT_H

#include "device.h"

#ifndef TAG7_DEBUG
#error "TAG7_DEBUG must be defined by the build: 1 for the debug image, 0 for the production image"
#endif

// Debug image: halt at a software breakpoint (BKPT 0) so that an attached debugger stops
// before the code enters an endless loop. Production image: nothing.
#if TAG7_DEBUG
#define TAG7_DEBUG_BREAKPOINT() __BKPT(0)
#else
#define TAG7_DEBUG_BREAKPOINT() ((void)0)
#endif

#endif  // BUILD_VARIANT_H
