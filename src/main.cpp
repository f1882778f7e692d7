// The badge's main program: start-up sequence and main loop, and the tick callbacks that run the
// key debouncing and the activity timers in interrupt context.
#include <cstdint>
#include <cstdio>

#include "definitions.h"
#include "lcd.h"

extern "C" {

// Display idle state, held in lcd_idle_flag.
enum LCD_IDLE_STATE : uint8_t {
    nLCD_Not_IDLE = 0,     // display awake; the idle timer runs
    nLCD_WillBe_IDLE = 1,  // the idle timer has run out; the main loop has not yet blanked it
    nLCD_is_IDLE = 2,      // display blanked and its wake outputs off
};

// Debounce state of one key.
enum KEY_STATE : uint8_t {
    KEY_UNPRESS = 0,    // released; counting consecutive pressed samples
    KEY_PRESS = 1,      // press recognised; the flag is raised on the next tick
    KEY_KEEPPRESS = 2,  // held; waiting for the release
    KEY_RELEASE = 3,    // released; back to KEY_UNPRESS on the next tick
};

// Values of the main loop.
int16_t X_axis;  // accelerometer, about 256 counts per g
int16_t Y_axis;
int16_t Z_axis = -250;
uint16_t ADC_X_Res;  // the touch panel's two conversions
uint16_t ADC_Y_Res;
uint8_t THERMIK_Result;  // whole degrees
// The clock chip's time and calendar registers as last read (packed BCD).
unsigned char yr;
unsigned char mon;
unsigned char dat;
unsigned char hr;
unsigned char min;
unsigned char sec;
unsigned char weekday;
uint8_t bz_flag;  // a key step requests a beep

// Shared between the main loop and the tick callbacks. Each is read and written with single
// loads and stores of its own width; a flag that a callback raises is cleared only by the main
// loop, and a counter that the 1 ms tick advances is only reset to a constant by the main loop.
volatile uint8_t lcd_idle_flag = nLCD_Not_IDLE;
volatile uint32_t lcd_tick_cnt = 0U;     // idle timer
volatile uint32_t tick_poweron = 0U;     // power-on timer
volatile uint16_t accel7_tick_cnt = 0U;  // rest timer, counts while wakeup_flag is 0
volatile uint8_t wakeup_flag = 1U;       // 0 while the rest wake is armed
volatile uint8_t sw1_flag = 0U;
volatile uint8_t sw2_flag = 0U;
volatile uint8_t sw3_flag = 0U;
volatile uint8_t tick_500ms_flag = 0U;
volatile uint8_t colon_flag = 0U;  // blink: the clock face shows its colon while non-zero

// Key debouncing, used only by the 1 ms tick.
uint8_t sw1_state = KEY_UNPRESS;
uint8_t sw2_state = KEY_UNPRESS;
uint8_t sw3_state = KEY_UNPRESS;
uint8_t sw1_debounce_cnt;
uint8_t sw2_debounce_cnt;
uint8_t sw3_debounce_cnt;

void TC1_CH0_TimerInterruptHandler(TC_TIMER_STATUS status, uintptr_t context);
void TC0_CH0_TimerInterruptHandler(TC_TIMER_STATUS status, uintptr_t context);
void SYSTICK_EventHandler(uintptr_t context);
void SERCOM2_I2C_Callback(uintptr_t context);
void SERCOM3_I2C_Callback(uintptr_t context);
void RTCC_MFP_Handler(uintptr_t context);
void dummy_scl(void);

}  // extern "C"

namespace {

port_group_registers_t* PortA() {
    return &PORT_REGS->GROUP[PORT_GROUP_A];
}

port_group_registers_t* PortB() {
    return &PORT_REGS->GROUP[PORT_GROUP_B];
}

// Pins, by group.
constexpr uint32_t kSw1Pa00 = 1UL << 0;           // key SW1, low while pressed
constexpr uint32_t kSw2Pa01 = 1UL << 1;           // key SW2, low while pressed
constexpr uint32_t kSdaPa12 = 1UL << 12;          // I2C data of the clock chip's bus
constexpr uint32_t kSclPa13 = 1UL << 13;          // I2C clock of that bus
constexpr uint32_t kDisplayWakePa21 = 1UL << 21;  // display-wake output 1
constexpr uint32_t kSw3Pb00 = 1UL << 0;           // key SW3, low while pressed
constexpr uint32_t kHeartbeatPb01 = 1UL << 1;     // toggled every 500 ms
constexpr uint32_t kDisplayWakePb13 = 1UL << 13;  // display-wake output 2

constexpr uint32_t kIdleTicks = 10000U;  // idle after about 10 s without activity
constexpr uint8_t kDebounceTicks = 50U;  // a press needs 51 consecutive low samples
constexpr uint32_t kBeepMs = 40U;

constexpr uint8_t kSda12Pincfg = 12U;  // PINCFG index of PA12
constexpr uint8_t kScl13Pincfg = 13U;
constexpr uint8_t kPmux12And13 = 6U;  // PMUX register of pins 12 and 13
constexpr unsigned kRecoveryPulses = 32U;

// An empty counting loop: the recovery's only notion of time.
void SpinFor(uint32_t iterations) {
    volatile uint32_t i = 0U;
    while (i < iterations) {
        i = i + 1U;
    }
}

// Display-wake outputs on: PB13, then PA21.
void DisplayWakeOn() {
    PortB()->PORT_OUTSET = kDisplayWakePb13;
    PortA()->PORT_OUTSET = kDisplayWakePa21;
}

// One tick of a key's debounce machine. The release is not debounced.
void KeyStep(uint8_t& state, uint8_t& debounceCount, volatile uint8_t& flag,
             port_group_registers_t* group, uint32_t pin) {
    switch (state) {
        case KEY_UNPRESS:
            if ((group->PORT_IN & pin) == 0U) {
                debounceCount = static_cast<uint8_t>(debounceCount + 1U);
            } else {
                debounceCount = 0U;
            }
            if (debounceCount > kDebounceTicks) {
                debounceCount = 0U;
                state = KEY_PRESS;
            }
            break;
        case KEY_PRESS:
            flag = 1U;
            state = KEY_KEEPPRESS;
            break;
        case KEY_KEEPPRESS:
            if ((group->PORT_IN & pin) != 0U) {
                state = KEY_RELEASE;
            }
            break;
        case KEY_RELEASE:
            state = KEY_UNPRESS;
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" {

// Every 1 ms in TC1's interrupt: power-on, idle and rest timers, and the three keys.
void TC1_CH0_TimerInterruptHandler(TC_TIMER_STATUS status, uintptr_t context) {
    (void)context;
    if ((status & TC_TIMER_STATUS_OVERFLOW) == 0U) {
        return;
    }

    tick_poweron = tick_poweron + 1U;

    // Once the counter is above the limit the tick neither counts nor touches the wake outputs
    // until the main loop resets it; the idle state changes only over not-idle.
    if (lcd_tick_cnt > kIdleTicks) {
        if (lcd_idle_flag == nLCD_Not_IDLE) {
            lcd_idle_flag = nLCD_WillBe_IDLE;
        }
    } else {
        lcd_tick_cnt = lcd_tick_cnt + 1U;
        lcd_idle_flag = nLCD_Not_IDLE;
        PortB()->PORT_OUTSET = kDisplayWakePb13;
        PortA()->PORT_OUTSET = kDisplayWakePa21;
    }

    if (wakeup_flag == 0U) {
        accel7_tick_cnt = static_cast<uint16_t>(accel7_tick_cnt + 1U);
    }

    KeyStep(sw1_state, sw1_debounce_cnt, sw1_flag, PortA(), kSw1Pa00);
    KeyStep(sw2_state, sw2_debounce_cnt, sw2_flag, PortA(), kSw2Pa01);
    KeyStep(sw3_state, sw3_debounce_cnt, sw3_flag, PortB(), kSw3Pb00);
}

// Every 500 ms in TC0's interrupt: heartbeat, half-second flag, blink.
void TC0_CH0_TimerInterruptHandler(TC_TIMER_STATUS status, uintptr_t context) {
    (void)context;
    if ((status & TC_TIMER_STATUS_OVERFLOW) == 0U) {
        return;
    }

    PortB()->PORT_OUTTGL = kHeartbeatPb01;
    tick_500ms_flag = 1U;
    colon_flag = colon_flag ^ 1U;
}

// SysTick counts its own ticks for the millisecond delay; nothing to do here.
void SYSTICK_EventHandler(uintptr_t context) {
    (void)context;
}

// End of a transfer on either I2C bus: the error is fetched and dropped; the main loop works on
// the bytes of the last transfer that succeeded.
void SERCOM2_I2C_Callback(uintptr_t context) {
    (void)context;
    (void)SERCOM2_I2C_ErrorGet();
}

void SERCOM3_I2C_Callback(uintptr_t context) {
    (void)context;
    (void)SERCOM3_I2C_ErrorGet();
}

// Frees the clock chip's bus: a device that a reset caught in the middle of a read can hold SDA
// low until it has clocked its byte out, so SCL is pulsed by hand until SDA reads high. No stop
// condition is sent; the master is initialised again afterwards.
void dummy_scl(void) {
    port_group_registers_t* const a = PortA();
    a->PORT_PINCFG[kSda12Pincfg] = PORT_PINCFG_INEN_Msk;  // input buffer on, no peripheral
    a->PORT_PINCFG[kScl13Pincfg] = 0x00U;
    a->PORT_PMUX[kPmux12And13] = 0x00U;
    a->PORT_DIRCLR = kSdaPa12;
    a->PORT_DIRSET = kSclPa13;
    a->PORT_OUTSET = kSclPa13;

    SpinFor(32U);
    for (unsigned pulse = 0U; pulse < kRecoveryPulses; pulse++) {
        if ((a->PORT_IN & kSdaPa12) != 0U) {
            break;
        }
        a->PORT_OUTCLR = kSclPa13;
        SpinFor(500U);
        a->PORT_OUTSET = kSclPa13;
        SpinFor(500U);
    }

    a->PORT_PINCFG[kSda12Pincfg] = PORT_PINCFG_PMUXEN_Msk;
    a->PORT_PINCFG[kScl13Pincfg] = PORT_PINCFG_PMUXEN_Msk;
    a->PORT_PMUX[kPmux12And13] = 0x22U;  // SERCOM2 (function C) on both pins
}

// The clock chip's square-wave output on external interrupt line 7; nothing to do here beyond
// the flag that the line's handler clears.
void RTCC_MFP_Handler(uintptr_t context) {
    (void)context;
}

}  // extern "C"

int main(void) {
    // 1. Pins, clocks, buses, timers; ends with interrupts on.
    SYS_Initialize(nullptr);

    // 2. puts adds the line feed.
    puts("Power On\r");

    // 3.-5. Tick sources. From the SysTick start on, SYSTICK_DelayMs waits.
    TC0_TimerCallbackRegister(TC0_CH0_TimerInterruptHandler, 0U);
    TC0_TimerStart();
    TC1_TimerCallbackRegister(TC1_CH0_TimerInterruptHandler, 0U);
    TC1_TimerStart();
    SYSTICK_TimerCallbackSet(SYSTICK_EventHandler, 0U);
    SYSTICK_TimerStart();

    // 6. Bus recovery of the clock chip's I2C bus.
    dummy_scl();

    // 7.
    puts("Start to Init ZORVIK-TAG7..\r");

    // 8.
    Lcd_Init();

    // 9.
    DisplayWakeOn();

    // 10. Both masters again, with their completion callbacks: this takes SERCOM2 up again
    //     after the recovery has handed its pins back.
    SERCOM3_I2C_Initialize();
    SERCOM3_I2C_CallbackRegister(SERCOM3_I2C_Callback, 0U);
    SERCOM2_I2C_Initialize();
    SERCOM2_I2C_CallbackRegister(SERCOM2_I2C_Callback, 0U);

    // 11. The clock chip's square-wave output.
    EIC_CallbackRegister(EIC_PIN_7, RTCC_MFP_Handler, 0U);

    // 12. Start-up clock check (keep the running clock or set the build date) joins here.
    // 13. Name load from the clock chip's EEPROM joins here.
    // 14. Accelerometer start-up joins here: PB12 high, SYSTICK_DelayMs(2), software reboot,
    //     SYSTICK_DelayMs(10), accel7_init, "accel7_ERROR" on failure, SYSTICK_DelayMs(20).
    // 15. Touch-panel pins released and ADC0_Enable join here.

    // 16.
    lcd_tick_cnt = 0U;
    accel7_tick_cnt = 0U;

    // 17. Clock read as in loop step 5 joins here.

    // 18. The main loop: one pass after another, without pause.
    for (;;) {
        // 1. Polled system tasks.
        SYS_Tasks();

        // 2. Touch panel measurement and touch wake join here.
        // 3. Rest detection with accel7_getAxisXYZ joins here.
        // 4. Temperature reading joins here.
        // 5. Clock read (yr, mon, dat, hr, min, sec, weekday) joins here.
        // 6. Received USB report joins here.

        // 7. Idle.
        if (lcd_idle_flag != nLCD_Not_IDLE) {
            // lcd_sm = LCD_Idle and testMode_flag = 0 join here with the display state machine.
            PortA()->PORT_OUTCLR = kDisplayWakePa21;
            if (lcd_idle_flag == nLCD_WillBe_IDLE) {
                LCD_Clear(0x0000U);
                lcd_idle_flag = nLCD_is_IDLE;
            }
            PortB()->PORT_OUTCLR = kDisplayWakePb13;
        }

        // 8. Key SW1: the next picture page.
        if (sw1_flag != 0U) {
            sw1_flag = 0U;
            DisplayWakeOn();
            // testMode_flag = 0 joins here with the display state machine.
            lcd_tick_cnt = 0U;
            bz_flag = 1U;
            // The step to the next page of course_table (lcd_sm) joins here.
        }

        // 9. Key SW2: the clock screen.
        if (sw2_flag != 0U) {
            sw2_flag = 0U;
            DisplayWakeOn();
            lcd_tick_cnt = 0U;
            // testMode_flag = 0 joins here with the display state machine.
            bz_flag = 1U;
            // lcd_sm = LCD_SHOW_TIME (unless LCD_SHOW_TIME_UPDATE) joins here.
        }

        // 10. Key SW3: the engineer screen, or back to the last page.
        if (sw3_flag != 0U) {
            sw3_flag = 0U;
            DisplayWakeOn();
            lcd_tick_cnt = 0U;
            bz_flag = 1U;
            // The toggle of testMode_flag with its screen (lcd_sm) joins here, then the report
            // receive USB_DEVICE_HID_ReportReceive(0, &appData.rxTransferHandle,
            // appData.receiveDataBuffer, 64).
        }

        // 11. Beep.
        if (bz_flag != 0U) {
            bz_flag = 0U;
            TCC1_PWMStart();
            SYSTICK_DelayMs(kBeepMs);
            TCC1_PWMStop();
        }

        // 12. One step of the display state machine joins here.
    }
}
