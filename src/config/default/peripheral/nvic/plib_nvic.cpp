// Interrupt controller set-up. Three priority bits, all of them pre-emption priority: a handler
// is pre-empted only by one of a strictly smaller value. SysTick keeps its reset priority 0.
#include "peripheral/nvic/plib_nvic.h"

#include <cstdint>

#include "device.h"

namespace {

struct InterruptLine {
    IRQn_Type line;
    uint8_t priority;
};

// In this order: priority first, then enable, line by line.
constexpr InterruptLine kInterruptLines[] = {
    {EIC_EXTINT_7_IRQn, 7U},  // clock chip's output
    {SERCOM2_0_IRQn, 7U},     // I2C bus of the clock chip and the accelerometer
    {SERCOM2_1_IRQn, 7U},    {SERCOM2_2_IRQn, 7U},    {SERCOM2_OTHER_IRQn, 7U},
    {SERCOM3_0_IRQn, 6U},  // I2C bus of the temperature sensor
    {SERCOM3_1_IRQn, 6U},    {SERCOM3_2_IRQn, 7U},    {SERCOM3_OTHER_IRQn, 7U},
    {SERCOM5_0_IRQn, 7U},  // display SPI: enabled, but the SPI raises no interrupt
    {SERCOM5_1_IRQn, 7U},    {SERCOM5_2_IRQn, 7U},    {SERCOM5_OTHER_IRQn, 7U},
    {USB_OTHER_IRQn, 7U},    {USB_SOF_HSOF_IRQn, 7U}, {USB_TRCPT0_IRQn, 7U},
    {USB_TRCPT1_IRQn, 7U},   {TC0_IRQn, 7U},  // 500 ms tick
    {TC1_IRQn, 7U},                           // 1 ms tick
};

static_assert(sizeof(kInterruptLines) / sizeof(kInterruptLines[0]) == 19);

}  // namespace

extern "C" {

void NVIC_Initialize(void) {
    // Priority grouping 4: no sub-priority.
    NVIC_SetPriorityGrouping(4U);

    __DMB();
    __enable_irq();

    for (const InterruptLine& entry : kInterruptLines) {
        NVIC_SetPriority(entry.line, entry.priority);
        NVIC_EnableIRQ(entry.line);
    }
}

}  // extern "C"
