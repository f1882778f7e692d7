// The badge's main program: start-up sequence and main loop, the touch panel, the rest
// detection and the temperature reading, the display state machine with the engineer screen,
// the clock chip's access, time setting and name text, and the tick callbacks that run the key
// debouncing and the activity timers in interrupt context.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "__accel7_driver.h"
#include "app.h"
#include "bus_wait.h"
#include "cpu_clock.h"
#include "definitions.h"
#include "lcd.h"
#include "sercom_i2cm.h"

extern "C" {

// Values of the main loop.
int16_t X_axis;
int16_t Y_axis;
int16_t Z_axis = -250;
uint16_t ADC_X_Res;
uint16_t ADC_Y_Res;
uint8_t THERMIK_Result;
uint8_t SERCOM3_I2C_TxData[4];  // element 0: the temperature sensor's register pointer
uint8_t SERCOM3_I2C_RxData[4];  // filled by the temperature reading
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

// Display state.
uint8_t lcd_sm = LCD_POWER_ON_Step1;
uint8_t testMode_flag = 0U;  // the engineer screen is chosen
uint8_t course_table[9] = {
    LCD_SHOW_PAGE1, LCD_SHOW_PAGE2, LCD_SHOW_PAGE3, LCD_SHOW_PAGE4, LCD_SHOW_PAGE5,
    LCD_SHOW_PAGE6, LCD_SHOW_PAGE7, LCD_SHOW_PAGE8, LCD_SHOW_PAGE9,
};
uint8_t course_table_idx = 0U;  // the page last chosen
char lcd_string[32];            // the text line being drawn

// Name text and the date parsing.
char show_text[16];
const char const_show_text[12] = "ZORVIK-TAG7";
const char* months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Month offsets modulo 7 of the weekday computation (December's 12 counts as 5).
const int mnthTbl[12] = {0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 12};

uint8_t SERCOM2_I2C_TxData[4];
uint8_t SERCOM2_I2C_RxData[4];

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
constexpr uint32_t kDisplayWakePa21 = 1UL << 21;  // display-wake output 1
constexpr uint32_t kSw3Pb00 = 1UL << 0;           // key SW3, low while pressed
constexpr uint32_t kHeartbeatPb01 = 1UL << 1;     // toggled every 500 ms
constexpr uint32_t kTouchStatusPb02 = 1UL << 2;   // low after a pass that saw a touch
constexpr uint32_t kRestStatusPb03 = 1UL << 3;    // low while at rest with the rest wake armed
constexpr uint32_t kAccelPb12 = 1UL << 12;        // driven high once before the reboot
constexpr uint32_t kDisplayWakePb13 = 1UL << 13;  // display-wake output 2

constexpr uint32_t kIdleTicks = 10000U;  // idle after about 10 s without activity
constexpr uint8_t kDebounceTicks = 50U;  // a press needs 51 consecutive low samples
constexpr uint32_t kBeepMs = 40U;
constexpr uint32_t kReportBeepMs = 50U;  // two beeps acknowledge a recognised report

// The I2C buses' pins in group A: data, clock, and the PMUX register of the pair.
struct BusPins {
    uint8_t sda;
    uint8_t scl;
    uint8_t pmux;
};
constexpr BusPins kSercom2Pins = {12U, 13U, 6U};   // PA12, PA13: the clock chip's bus
constexpr BusPins kSercom3Pins = {22U, 23U, 11U};  // PA22, PA23: the temperature sensor's bus
constexpr uint8_t kPmuxFunctionC = 0x22U;          // SERCOM function C on both pins of a pair
constexpr unsigned kRecoveryPulses = 32U;

// Clock chip on SERCOM2: time-keeping registers at one address, the EEPROM at another.
constexpr uint16_t kRtccAddress = 0x6FU;
constexpr uint16_t kEepromAddress = 0x57U;

constexpr unsigned char kRegSeconds = 0U;
constexpr unsigned char kRegMinutes = 1U;
constexpr unsigned char kRegHours = 2U;
constexpr unsigned char kRegWeekday = 3U;
constexpr unsigned char kRegDate = 4U;
constexpr unsigned char kRegMonth = 5U;
constexpr unsigned char kRegYear = 6U;
constexpr unsigned char kRegControl = 7U;

constexpr unsigned char kSecondsOscStart = 0x80U;  // writing 1 starts the oscillator
constexpr unsigned char kMinutesMask = 0x7FU;
constexpr unsigned char kHoursMask = 0x3FU;  // bit 6 clear: 24-hour form
constexpr unsigned char kWeekdayMask = 0x07U;
constexpr unsigned char kWeekdayBatteryEnable = 0x08U;  // power-fail flag (bit 4) written 0
constexpr unsigned char kWeekdayOscRunning = 0x20U;     // read only
constexpr unsigned char kDateMask = 0x3FU;
constexpr unsigned char kMonthMask = 0x1FU;
constexpr unsigned char kMonthLeapYear = 0x20U;      // read only
constexpr unsigned char kControlSquareWave = 0x40U;  // square-wave output on

// The EEPROM's write cycle; it answers nothing until the cycle has ended.
constexpr uint32_t kEepromWriteMs = 5U;

// Name text: EEPROM bytes 0 to 14, without a terminator of their own.
constexpr unsigned kNameLength = 15U;
constexpr unsigned char kNameForgotten = 0xFFU;  // EEPROM byte 0: no name stored (also 0x00)

// USB HID output report.
constexpr size_t kReportSize = 64U;        // one packet on the interrupt OUT endpoint
constexpr unsigned kReportName = 2U;       // name report: "##" then the name
constexpr unsigned kReportYear = 7U;       // date report: recognised by "20" here
constexpr unsigned kReportTime = 16U;      // "hh:mm:ss"
constexpr unsigned kReportDateName = 32U;  // the name of a date report
constexpr unsigned kDateTextLength = 11U;  // "Mmm dd yyyy", the compiler's date form
constexpr unsigned kTimeTextLength = 8U;   // "hh:mm:ss"
constexpr unsigned kDateDay = 4U;          // offsets in the date text
constexpr unsigned kDateYear = 7U;
constexpr unsigned kMonthTextLength = 3U;
constexpr unsigned kMonthCount = 12U;

// Screen.
constexpr unsigned int kScreenWidth = 128U;
constexpr unsigned int kScreenHeight = 160U;
constexpr unsigned int kLogoStripHeight = 32U;
constexpr unsigned int kCharWidth = 8U;
constexpr unsigned int kNameY = 120U;
constexpr unsigned int kBlack = 0x0000U;
constexpr unsigned int kWhite = 0xFFFFU;
constexpr unsigned int kGreen = 0x07E0U;
constexpr unsigned int kNameColor = 0x2DDEU;

constexpr uint32_t kPowerOnLogoTicks = 2000U;     // the logo stays for more than this
constexpr uint32_t kIdlePresetAfterLogo = 2000U;  // the first idle comes about 8 s later

constexpr uint8_t kLastPageIndex = 8U;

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

// ---------------------------------------------------------------------------------------------
// Bus recovery and the bounded bus waits

// Counted by the 1 ms tick for the bus waits; only differences are used.
volatile uint32_t busWaitTick = 0U;

// SCL of a bus pulsed by hand, at most 32 times, until SDA reads high; then both pins back to
// their SERCOM.
void ClockBusFree(const BusPins& pins) {
    port_group_registers_t* const a = PortA();
    const uint32_t sda = 1UL << pins.sda;
    const uint32_t scl = 1UL << pins.scl;
    a->PORT_PINCFG[pins.sda] = PORT_PINCFG_INEN_Msk;  // input buffer on, no peripheral
    a->PORT_PINCFG[pins.scl] = 0x00U;
    a->PORT_PMUX[pins.pmux] = 0x00U;
    a->PORT_DIRCLR = sda;
    a->PORT_DIRSET = scl;
    a->PORT_OUTSET = scl;

    SpinFor(32U);
    for (unsigned pulse = 0U; pulse < kRecoveryPulses; pulse++) {
        if ((a->PORT_IN & sda) != 0U) {
            break;
        }
        a->PORT_OUTCLR = scl;
        SpinFor(500U);
        a->PORT_OUTSET = scl;
        SpinFor(500U);
    }

    a->PORT_PINCFG[pins.sda] = PORT_PINCFG_PMUXEN_Msk;
    a->PORT_PINCFG[pins.scl] = PORT_PINCFG_PMUXEN_Msk;
    a->PORT_PMUX[pins.pmux] = kPmuxFunctionC;
}

struct BusMaster {
    uintptr_t base;
    BusPins pins;
    bool (*isBusy)();
    SERCOM_I2C_ERROR (*errorGet)();
    void (*initialize)();
};

const BusMaster kBusMasters[] = {
    {SERCOM2_I2CM_BASE_ADDRESS, kSercom2Pins, SERCOM2_I2C_IsBusy, SERCOM2_I2C_ErrorGet,
     SERCOM2_I2C_Initialize},
    {SERCOM3_I2CM_BASE_ADDRESS, kSercom3Pins, SERCOM3_I2C_IsBusy, SERCOM3_I2C_ErrorGet,
     SERCOM3_I2C_Initialize},
};

bool busFailed[2];  // the bus was brought back in this pass

// The software reset stops the master at once: a transfer it was running or waiting to start is
// dropped, its interrupts are off, and no late byte reaches a buffer. The initialisation keeps
// the registered callback.
void RecoverBus(bus_wait::Bus bus) {
    const BusMaster& m = kBusMasters[bus];
    sercom_i2cm_registers_t* const regs = reinterpret_cast<sercom_i2cm_registers_t*>(m.base);
    regs->SERCOM_CTRLA = SERCOM_I2CM_CTRLA_SWRST_Msk;
    while (regs->SERCOM_SYNCBUSY != 0U) {
    }
    ClockBusFree(m.pins);
    m.initialize();
    busFailed[bus] = true;
}

bool WaitBusIdle(bus_wait::Bus bus) {
    const uint32_t begin = busWaitTick;
    while (kBusMasters[bus].isBusy()) {
        if ((busWaitTick - begin) > bus_wait::kBusWaitTicks) {
            RecoverBus(bus);
            return false;
        }
    }
    return true;
}

}  // namespace

bool bus_wait::Ready(Bus bus) {
    return !busFailed[bus] && WaitBusIdle(bus);
}

bool bus_wait::Finish(Bus bus, bool started) {
    return started && WaitBusIdle(bus) && (kBusMasters[bus].errorGet() == SERCOM_I2C_ERROR_NONE);
}

void bus_wait::NewPass() {
    busFailed[bus_wait::kSercom2] = false;
    busFailed[bus_wait::kSercom3] = false;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Clock chip

void EepromWritePause();  // used by rtcc_eeprom_wr

// Every transfer is waited for, with a bound, before the next one starts. Whether the chip
// acknowledged everything is the result.
bool WriteByte(uint16_t address, unsigned char reg, unsigned char value) {
    if (!bus_wait::Ready(bus_wait::kSercom2)) {
        return false;
    }
    SERCOM2_I2C_TxData[0] = reg;
    SERCOM2_I2C_TxData[1] = value;
    return bus_wait::Finish(bus_wait::kSercom2, SERCOM2_I2C_Write(address, SERCOM2_I2C_TxData, 2U));
}

// The byte goes to `value` only when the read succeeded; a failed read leaves it as it was.
bool ReadByte(uint16_t address, unsigned char reg, unsigned char& value) {
    if (!bus_wait::Ready(bus_wait::kSercom2)) {
        return false;
    }
    SERCOM2_I2C_TxData[0] = reg;
    const bool ok = bus_wait::Finish(
        bus_wait::kSercom2,
        SERCOM2_I2C_WriteRead(address, SERCOM2_I2C_TxData, 1U, SERCOM2_I2C_RxData, 1U));
    if (ok) {
        value = SERCOM2_I2C_RxData[0];
    }
    return ok;
}

// Whether the last of the four access operations (rtcc_wr, rtcc_rd, rtcc_eeprom_wr,
// rtcc_eeprom_rd) had its transfer acknowledged throughout.
bool rtccAccessOk = false;

// The access operations with their outcome; a failed read leaves `value` as it was.
bool ReadRegister(unsigned char reg, unsigned char& value) {
    const unsigned char read = rtcc_rd(reg);
    if (rtccAccessOk) {
        value = read;
    }
    return rtccAccessOk;
}

bool ReadEeprom(unsigned char addr, unsigned char& value) {
    const unsigned char read = rtcc_eeprom_rd(addr);
    if (rtccAccessOk) {
        value = read;
    }
    return rtccAccessOk;
}

bool WriteRegister(unsigned char reg, unsigned char value) {
    rtcc_wr(value, reg);
    return rtccAccessOk;
}

bool WriteEeprom(unsigned char addr, unsigned char data) {
    rtcc_eeprom_wr(addr, data);
    return rtccAccessOk;
}

// The EEPROM's write cycle, in real time whatever the CPU clock. SysTick counts CPU cycles: a
// tick lasts 1 ms at 24 MHz (CPU divider 2) and 0.5 ms while the CPU runs at 48 MHz (divider
// 1), so the tick count is doubled then. The delay counts tick increments and the first one can
// come right after the start, so one tick more makes the pause last the whole cycle.
void EepromWritePause() {
    const uint32_t ticksPerMs = (MCLK_REGS->MCLK_CPUDIV == MCLK_CPUDIV_DIV1) ? 2U : 1U;
    SYSTICK_DelayMs((kEepromWriteMs * ticksPerMs) + 1U);
}

// Packed BCD of 0..99, in 8 bits.
unsigned char Bcd(int value) {
    return static_cast<unsigned char>(((value / 10) << 4) | (value % 10));
}

// Two characters of a time text as one packed-BCD byte, without validation.
unsigned char BcdDigits(const char* text) {
    const uint8_t tens = static_cast<uint8_t>(text[0] - '0');
    const uint8_t units = static_cast<uint8_t>(text[1] - '0');
    return static_cast<unsigned char>((tens << 4) | units);
}

// yr, mon, dat, hr, min, sec and weekday from the chip. A register whose read fails keeps the
// value last read.
void ReadClock() {
    (void)ReadRegister(kRegYear, yr);
    unsigned char value = 0U;
    if (ReadRegister(kRegMonth, value)) {
        mon = static_cast<unsigned char>(value & ~kMonthLeapYear);
    }
    (void)ReadRegister(kRegDate, dat);
    (void)ReadRegister(kRegHours, hr);
    (void)ReadRegister(kRegMinutes, min);
    (void)ReadRegister(kRegSeconds, sec);  // with the oscillator start bit
    if (ReadRegister(kRegWeekday, value)) {
        weekday = static_cast<unsigned char>(value & kWeekdayMask);
    }
}

// The default name with its terminator, zeros after it.
void TakeDefaultName() {
    for (unsigned i = 0U; i < kNameLength; i++) {
        show_text[i] = '\0';
    }
    strcpy(show_text, const_show_text);
}

// The 15 name bytes of a report, taken as they are: the name ends at its first zero byte or
// after 15 bytes. A first byte 0 selects the default name and leaves the EEPROM alone; any other
// name is stored, all 15 bytes. Returns whether every byte to be stored was acknowledged.
bool TakeReportName(const uint8_t* name) {
    for (unsigned i = 0U; i < kNameLength; i++) {
        show_text[i] = static_cast<char>(name[i]);
    }
    show_text[kNameLength] = '\0';
    bool stored = true;
    if (name[0] != 0U) {
        for (unsigned i = 0U; i < kNameLength; i++) {
            if (!WriteEeprom(static_cast<unsigned char>(i),
                             static_cast<unsigned char>(show_text[i]))) {
                stored = false;
            }
        }
    } else {
        TakeDefaultName();
    }
    return stored;
}

// 1 .. 12 from the month letters of a date text ("Jan" .. "Dec", case included); 0 when they
// match none.
int ParseMonth(const char* dateText) {
    char letters[kMonthTextLength + 1U] = {};
    memcpy(letters, dateText, kMonthTextLength);
    for (unsigned m = 0U; m < kMonthCount; m++) {
        if (strcmp(letters, months[m]) == 0) {
            return static_cast<int>(m) + 1;
        }
    }
    return 0;
}

// Sets the clock from a date text in the compiler's form and a time text hh:mm:ss. The digits
// are not validated. A month that matches no abbreviation sets nothing: there is no register
// value and no weekday for it. Returns whether the clock was set, every register write
// acknowledged.
bool SetClock(const char* dateText, const char* timeText) {
    const int month = ParseMonth(dateText);
    if (month == 0) {
        return false;
    }
    const int year = atoi(&dateText[kDateYear]);
    char dayText[3] = {dateText[kDateDay], dateText[kDateDay + 1U], '\0'};
    const int day = atoi(dayText);  // a leading space is skipped
    const int wd = RtccWeekDay(year, month, day);

    // Seconds last: writing the oscillator start bit lets the clock run from the new time.
    const unsigned char values[] = {
        Bcd(year % 100),
        static_cast<unsigned char>(Bcd(month) & kMonthMask),
        static_cast<unsigned char>(Bcd(day) & kDateMask),
        static_cast<unsigned char>(BcdDigits(&timeText[0]) & kHoursMask),
        static_cast<unsigned char>(BcdDigits(&timeText[3]) & kMinutesMask),
        static_cast<unsigned char>((wd & kWeekdayMask) | kWeekdayBatteryEnable),
        static_cast<unsigned char>(BcdDigits(&timeText[6]) | kSecondsOscStart),
    };
    constexpr unsigned char kOrder[] = {kRegYear,    kRegMonth,   kRegDate,   kRegHours,
                                        kRegMinutes, kRegWeekday, kRegSeconds};
    bool written = true;
    for (unsigned i = 0U; i < sizeof(kOrder); i++) {
        if (!WriteRegister(kOrder[i], values[i])) {
            written = false;
        }
    }
    return written;
}

// Applies a report, or with none (nullptr) sets the clock to the build date at 09:00:00.
uint8_t ApplyDateTime(const uint8_t* report) {
    char dateText[kDateTextLength + 1U];
    char timeText[kTimeTextLength + 1U];
    memcpy(dateText, __DATE__, kDateTextLength);
    dateText[kDateTextLength] = '\0';
    memcpy(timeText, "09:00:00", kTimeTextLength);
    timeText[kTimeTextLength] = '\0';

    // A report counts as applied (1) only when every write it asked for was acknowledged.
    bool applied = true;
    if (report != nullptr) {
        if ((report[0] == '#') && (report[1] == '#')) {
            return TakeReportName(&report[kReportName]) ? 1U : 0U;  // the clock is not touched
        }
        // Neither a name nor a date report, or a date whose month letters match no
        // abbreviation (no register value and no weekday for it): nothing is changed.
        if ((report[kReportYear] != '2') || (report[kReportYear + 1U] != '0') ||
            (ParseMonth(reinterpret_cast<const char*>(report)) == 0)) {
            return 0U;
        }
        memcpy(dateText, report, kDateTextLength);
        memcpy(timeText, &report[kReportTime], kTimeTextLength);
        applied = TakeReportName(&report[kReportDateName]);
    }
    if (!SetClock(dateText, timeText)) {
        applied = false;
    }
    return applied ? 1U : 0U;
}

// Start-up: a running clock is kept; a stopped oscillator, or key SW3 held, sets the build date
// at 09:00:00 and forgets the stored name. A clock whose state cannot be read is left alone:
// neither its time nor the stored name is overwritten on a guess.
void ClockCheck() {
    // weekday raw, with the status bits
    if (!ReadRegister(kRegWeekday, weekday) || !ReadRegister(kRegSeconds, sec)) {
        return;
    }
    rtcc_wr(kControlSquareWave, kRegControl);
    const bool running = (weekday & kWeekdayOscRunning) != 0U;
    const bool sw3Released = (PortB()->PORT_IN & kSw3Pb00) != 0U;
    if (running && sw3Released) {
        rtcc_wr(static_cast<unsigned char>(sec | kSecondsOscStart), kRegSeconds);
    } else {
        rtcc_eeprom_wr(0U, kNameForgotten);
        (void)getSystemDateTime();  // no report can be pending this early
    }
}

// Start-up: the name from the EEPROM, or the default name when none is stored or any byte of
// it cannot be read.
void LoadName() {
    unsigned char first = kNameForgotten;
    const bool firstRead = ReadEeprom(0U, first);
    for (unsigned i = 0U; i < kNameLength; i++) {
        show_text[i] = '\0';
    }
    if (!firstRead || (first == kNameForgotten) || (first == 0x00U)) {
        TakeDefaultName();
        return;
    }
    for (unsigned i = 0U; i < kNameLength; i++) {
        unsigned char byte = 0U;
        if (!ReadEeprom(static_cast<unsigned char>(i), byte)) {
            TakeDefaultName();
            return;
        }
        show_text[i] = static_cast<char>(byte);
    }
}

// ---------------------------------------------------------------------------------------------
// Touch panel

// The panel's two resistive layers: PA08 to PA10 and PA09 to PA11. PA08 and PA09 also reach the
// ADC (function B, inputs AIN8 and AIN9); PA10 and PA11 are port pins only.
constexpr uint8_t kTouchPa08 = 8U;
constexpr uint8_t kTouchPa09 = 9U;
constexpr uint8_t kTouchPa10 = 10U;
constexpr uint8_t kTouchPa11 = 11U;
constexpr uint32_t kTouchMaskPa08 = 1UL << kTouchPa08;
constexpr uint32_t kTouchMaskPa09 = 1UL << kTouchPa09;
constexpr uint32_t kTouchMaskPa10 = 1UL << kTouchPa10;
constexpr uint32_t kTouchMaskPa11 = 1UL << kTouchPa11;
constexpr uint8_t kPmux08And09 = 4U;       // PMUX register of pins 8 and 9
constexpr uint8_t kPmuxPa09OnAdc = 0x10U;  // PA09 function B, PA08 function A
constexpr uint8_t kPmuxPa08OnAdc = 0x01U;  // PA08 function B, PA09 function A
constexpr uint8_t kPincfgPortPin = 0x00U;  // port pin, input buffer off, no pull
constexpr uint8_t kPincfgPeripheral = PORT_PINCFG_PMUXEN_Msk;

// A touch gives both readings inside their windows, bounds included; an untouched or broken
// panel leaves the sense pin floating outside them.
constexpr uint16_t kTouchYMin = 1101U;
constexpr uint16_t kTouchYMax = 2899U;
constexpr uint16_t kTouchXMin = 1301U;
constexpr uint16_t kTouchXMax = 2599U;

// One conversion of the input pair, waited for without a limit: the converter is on from the
// start-up on, so every started conversion ends.
uint16_t Convert(ADC_POSINPUT input) {
    ADC0_ChannelSelect(input, ADC_NEGINPUT_GND);
    ADC0_ConversionStart();
    while (!ADC0_ConversionStatusGet()) {
    }
    return ADC0_ConversionResultGet();
}

// Measures both layers into ADC_Y_Res and ADC_X_Res and tells whether the panel is touched. Each
// layer in turn is driven high at one end and low at the other, while the other layer floats at
// one end and is sensed by the ADC at the other. The pins stay as the second conversion leaves
// them until the next pass.
bool MeasureTouch() {
    port_group_registers_t* const a = PortA();

    // Layer PA08-PA10 driven, sensed through PA09.
    a->PORT_PINCFG[kTouchPa11] = kPincfgPortPin;
    a->PORT_DIRCLR = kTouchMaskPa11;
    a->PORT_PINCFG[kTouchPa08] = kPincfgPortPin;
    a->PORT_DIRSET = kTouchMaskPa08;
    a->PORT_DIRSET = kTouchMaskPa10;
    a->PORT_OUTSET = kTouchMaskPa10;
    a->PORT_OUTCLR = kTouchMaskPa08;
    a->PORT_PINCFG[kTouchPa09] = kPincfgPeripheral;
    a->PORT_PMUX[kPmux08And09] = kPmuxPa09OnAdc;
    ADC_Y_Res = Convert(ADC_POSINPUT_AIN9);

    // Layer PA09-PA11 driven, sensed through PA08.
    a->PORT_PINCFG[kTouchPa10] = kPincfgPortPin;
    a->PORT_DIRCLR = kTouchMaskPa10;
    a->PORT_PINCFG[kTouchPa09] = kPincfgPortPin;
    a->PORT_DIRSET = kTouchMaskPa09;
    a->PORT_DIRSET = kTouchMaskPa11;
    a->PORT_OUTSET = kTouchMaskPa11;
    a->PORT_OUTCLR = kTouchMaskPa09;
    a->PORT_PINCFG[kTouchPa08] = kPincfgPeripheral;
    a->PORT_PMUX[kPmux08And09] = kPmuxPa08OnAdc;
    ADC_X_Res = Convert(ADC_POSINPUT_AIN8);

    return (ADC_Y_Res >= kTouchYMin) && (ADC_Y_Res <= kTouchYMax) && (ADC_X_Res >= kTouchXMin) &&
           (ADC_X_Res <= kTouchXMax);
}

// Start-up: the four panel pins back to plain port pins, then the converter on.
void ReleaseTouchPins() {
    port_group_registers_t* const a = PortA();
    a->PORT_PINCFG[kTouchPa09] = kPincfgPortPin;
    a->PORT_PINCFG[kTouchPa11] = kPincfgPortPin;
    a->PORT_PINCFG[kTouchPa08] = kPincfgPortPin;
    a->PORT_PINCFG[kTouchPa10] = kPincfgPortPin;
    ADC0_Enable();
}

// Touch wake: the clock screen unless the engineer screen is chosen or the clock screen is up,
// the rest wake disarmed, the display awake and the idle timer restarted. The idle counter is
// reset before the idle state, so the tick cannot mark the display idle again in between.
void TouchStep() {
    if (MeasureTouch()) {
        if ((testMode_flag == 0U) && (lcd_sm != LCD_SHOW_TIME_UPDATE)) {
            lcd_sm = LCD_SHOW_TIME;
        }
        PortB()->PORT_OUTCLR = kTouchStatusPb02;
        wakeup_flag = 1U;
        DisplayWakeOn();
        lcd_tick_cnt = 0U;
        accel7_tick_cnt = 0U;
        lcd_idle_flag = nLCD_Not_IDLE;
    } else {
        PortB()->PORT_OUTSET = kTouchStatusPb02;
    }
}

// ---------------------------------------------------------------------------------------------
// Accelerometer and rest detection

// Whether the start-up found the accelerometer. Without it there are no axes to test: the
// rest detection is left out, the axes keep their start values and the rest wake stays
// disarmed.
bool accelPresent = false;

// Lying flat and still: X and Y near 0 g, Z near -1 g (about 256 counts per g), bounds
// included.
constexpr int16_t kRestXyLimit = 39;
constexpr int16_t kRestZMin = -289;
constexpr int16_t kRestZMax = -211;
// The rest wake fires after more than this many ticks at rest since the last movement.
constexpr uint16_t kRestWakeTicks = 1000U;

constexpr uint32_t kAccelPowerMs = 2U;
constexpr uint32_t kAccelRebootMs = 10U;
constexpr uint32_t kAccelSettleMs = 20U;
constexpr unsigned int kAccelErrorY = 144U;

// Start-up: software reboot of the chip, then its identity check and configuration (12-bit data,
// 8 g range). A failure is shown on the screen in the colours in force; the logo covers it.
void AccelStartup() {
    PortB()->PORT_OUTSET = kAccelPb12;
    SYSTICK_DelayMs(kAccelPowerMs);
    accel7_writeByte(_ACCEL7_REG_CTRL_REG2, _ACCEL7_CTRL_REG2_START_RAM_REBOOT);
    SYSTICK_DelayMs(kAccelRebootMs);
    accelPresent = (accel7_init(_ACCEL7_DATA_RESP_12bit, _ACCEL7_RANGE_8g) == 0U);
    if (!accelPresent) {
        strcpy(lcd_string, "accel7_ERROR");
        LCD_ShowString(0U, kAccelErrorY, reinterpret_cast<unsigned char*>(lcd_string));
    }
    SYSTICK_DelayMs(kAccelSettleMs);
}

bool AtRest() {
    return (X_axis >= -kRestXyLimit) && (X_axis <= kRestXyLimit) && (Y_axis >= -kRestXyLimit) &&
           (Y_axis <= kRestXyLimit) && (Z_axis >= kRestZMin) && (Z_axis <= kRestZMax);
}

// Rest detection. A reading outside the rest window arms the rest wake and restarts the rest
// timer, which the 1 ms tick advances only while the wake is armed. Once more than 1000 ticks
// have passed with every reading at rest, the wake fires once: display awake, idle timer
// restarted, and the clock screen if the display was dark.
void RestStep() {
    if (!accelPresent) {
        return;
    }
    accel7_getAxisXYZ();
    if (AtRest()) {
        if (wakeup_flag == 0U) {
            PortB()->PORT_OUTCLR = kRestStatusPb03;
        }
        if ((accel7_tick_cnt > kRestWakeTicks) && (wakeup_flag == 0U)) {
            wakeup_flag = 1U;
            PortB()->PORT_OUTSET = kRestStatusPb03;
            PortB()->PORT_OUTSET = kDisplayWakePb13;
            if ((lcd_idle_flag != nLCD_Not_IDLE) && (lcd_sm != LCD_SHOW_TIME_UPDATE)) {
                lcd_sm = LCD_SHOW_TIME;
            }
            lcd_tick_cnt = 0U;
            accel7_tick_cnt = 0U;
            PortA()->PORT_OUTSET = kDisplayWakePa21;
            lcd_idle_flag = nLCD_Not_IDLE;
        }
    } else {
        PortB()->PORT_OUTSET = kRestStatusPb03;
        wakeup_flag = 0U;
        accel7_tick_cnt = 0U;
    }
}

// ---------------------------------------------------------------------------------------------
// Temperature

// Temperature sensor on SERCOM3: register 5 holds the ambient temperature, upper byte first.
// Bits 12..0 of the pair are the temperature in sixteenths of a degree as a 13-bit two's-
// complement number: bit 4 of the upper byte is the sign (bits 7..5 carry alarm flags). At or
// above 0 degrees that is whole degrees in bits 11..4 and sixteenths in bits 3..0; below 0 the
// magnitude is 0x2000 minus the 13-bit value. THERMIK_Result holds the whole degrees of the
// magnitude for either sign and TempSixteenths() its sixteenths, which the engineer screen
// shows after the sign: -5.25 degrees (0x1FAC) shows as "- 5.25".
constexpr uint16_t kTempSensorAddress = 0x18U;
constexpr uint8_t kTempRegAmbient = 5U;
constexpr uint8_t kTempSignBit = 0x10U;
constexpr uint16_t kTempValueMask = 0x1FFFU;
constexpr uint16_t kTempModulus = 0x2000U;

bool TempNegative() {
    return (SERCOM3_I2C_RxData[0] & kTempSignBit) != 0U;
}

// The magnitude of the last reading in sixteenths of a degree.
uint16_t TempMagnitude() {
    const uint16_t raw = static_cast<uint16_t>(
        ((static_cast<uint16_t>(SERCOM3_I2C_RxData[0]) << 8) | SERCOM3_I2C_RxData[1]) &
        kTempValueMask);
    return TempNegative() ? static_cast<uint16_t>(kTempModulus - raw) : raw;
}

unsigned TempSixteenths() {
    return TempMagnitude() & 0x0FU;
}

// The bytes come into a buffer of their own and reach SERCOM3_I2C_RxData only when the whole
// transfer succeeded: a failed one, also one that failed after its first byte, leaves the last
// reading as it was.
uint8_t tempReceived[2];

void ReadTemperature() {
    SERCOM3_I2C_TxData[0] = kTempRegAmbient;
    if (bus_wait::Ready(bus_wait::kSercom3) &&
        bus_wait::Finish(bus_wait::kSercom3,
                         SERCOM3_I2C_WriteRead(kTempSensorAddress, SERCOM3_I2C_TxData, 1U,
                                               tempReceived, sizeof(tempReceived)))) {
        memcpy(SERCOM3_I2C_RxData, tempReceived, sizeof(tempReceived));
    }
    THERMIK_Result = static_cast<uint8_t>(TempMagnitude() >> 4);
}

// ---------------------------------------------------------------------------------------------
// Display state machine

void ShowLine(unsigned int y) {
    LCD_ShowString(0U, y, reinterpret_cast<unsigned char*>(lcd_string));
}

// The engineer screen's data lines, in the order of their update states.
enum EngineerLine : uint8_t {
    kLineTemperature,
    kLineDate,
    kLineTime,
    kLineXAxis,
    kLineYAxis,
    kLineZAxis,
    kLineAdcX,
    kLineAdcY,
    kLineCount,
};

static_assert(LCD_UPDATE_ADC_Y - LCD_UPDATE_TEMPERATURE + 1 == kLineCount);

void DrawEngineerLine(EngineerLine line) {
    switch (line) {
        case kLineTemperature: {
            // Sixteenths of a degree turned into hundredths (at or above 0 degrees these are the
            // low four bits of the lower byte).
            sprintf(lcd_string, "Temp. :%c%2d.%-2d'C", TempNegative() ? '-' : '+', THERMIK_Result,
                    (TempSixteenths() * 100U) / 16U);
            ShowLine(32U);
            break;
        }
        case kLineDate:
            sprintf(lcd_string, "Date 20%d%d/%d%d/%d%d", yr >> 4, yr & 0x0F, (mon >> 4) & 0x01,
                    mon & 0x0F, (dat >> 4) & 0x03, dat & 0x0F);
            ShowLine(48U);
            break;
        case kLineTime:
            // Bit 7 of the seconds, the oscillator start bit, is left out.
            sprintf(lcd_string, "Time %d%d:%d%d:%d%d", (hr >> 4) & 0x03, hr & 0x0F,
                    (min >> 4) & 0x07, min & 0x0F, (sec >> 4) & 0x07, sec & 0x0F);
            ShowLine(64U);
            break;
        case kLineXAxis:
            sprintf(lcd_string, "X_axis=%5d", X_axis);
            ShowLine(112U);
            break;
        case kLineYAxis:
            sprintf(lcd_string, "Y_axis=%5d", Y_axis);
            ShowLine(128U);
            break;
        case kLineZAxis:
            sprintf(lcd_string, "Z_axis=%5d", Z_axis);
            ShowLine(144U);
            break;
        case kLineAdcX:
            sprintf(lcd_string, "ADC_X_Res=%5d", ADC_X_Res);
            ShowLine(80U);
            break;
        case kLineAdcY:
            sprintf(lcd_string, "ADC_Y_Res=%5d", ADC_Y_Res);
            ShowLine(96U);
            break;
        default:
            break;
    }
}

void DrawEngineerScreen() {
    BACK_COLOR = kBlack;
    POINT_COLOR = kGreen;
    strcpy(lcd_string, " Engineer Mode");
    ShowLine(0U);
    BACK_COLOR = kBlack;
    POINT_COLOR = kWhite;
    for (uint8_t line = kLineTemperature; line < kLineCount; line++) {
        DrawEngineerLine(static_cast<EngineerLine>(line));
    }
}

// Logo strip, name text centred on row y 120 (a full 15 characters from x 0) and clock face.
void DrawClockScreen() {
    LCD_Clear(kBlack);
    showimage(0U, 0U, 0U, kScreenWidth, kLogoStripHeight, IMAGE_LOGO_12832);
    // The name is drawn as plain text, never used as a format.
    strcpy(lcd_string, show_text);
    BACK_COLOR = kBlack;
    POINT_COLOR = kNameColor;
    const unsigned int len = static_cast<unsigned int>(strlen(show_text));
#if TAG7_DEBUG
    printf("%d \r\n", static_cast<int>(len));
#endif
    if (len != 0U) {
        const unsigned int x =
            (len == kNameLength) ? 0U : (kScreenWidth / 2U) - ((kCharWidth / 2U) * len);
        LCD_ShowString(x, kNameY, reinterpret_cast<unsigned char*>(lcd_string));
    }
    showLcdTime(yr, mon, dat, hr, min, weekday);
}

constexpr unsigned char kPageImage[9] = {
    IMAGE_PAGE1, IMAGE_PAGE2, IMAGE_PAGE3, IMAGE_PAGE4, IMAGE_PAGE5,
    IMAGE_PAGE6, IMAGE_PAGE7, IMAGE_PAGE8, IMAGE_PAGE9,
};

// One step: draws at most one thing and sets the next state.
void LcdStateMachineStep() {
    const uint8_t state = lcd_sm;
    switch (state) {
        case LCD_CLEARDISPALY:
            CpuClockRaise();
            LCD_Clear(kBlack);
            lcd_sm = LCD_EngineerMode;
            break;

        case LCD_EngineerMode:
            DrawEngineerScreen();
            CpuClockRaise();
            lcd_sm = LCD_UPDATE_TEMPERATURE;
            break;

        case LCD_UPDATE_TEMPERATURE:
        case LCD_UPDATE_DATE:
        case LCD_UPDATE_TIME:
        case LCD_UPDATE_X_AXIS:
        case LCD_UPDATE_Y_AXIS:
        case LCD_UPDATE_Z_AXIS:
        case LCD_UPDATE_ADC_X:
        case LCD_UPDATE_ADC_Y:
            DrawEngineerLine(static_cast<EngineerLine>(state - LCD_UPDATE_TEMPERATURE));
            lcd_sm = (state == LCD_UPDATE_ADC_Y) ? static_cast<uint8_t>(LCD_UPDATE_TEMPERATURE)
                                                 : static_cast<uint8_t>(state + 1U);
            break;

        case LCD_SHOW_PAGE1:
        case LCD_SHOW_PAGE2:
        case LCD_SHOW_PAGE3:
        case LCD_SHOW_PAGE4:
        case LCD_SHOW_PAGE5:
        case LCD_SHOW_PAGE6:
        case LCD_SHOW_PAGE7:
        case LCD_SHOW_PAGE8:
        case LCD_SHOW_PAGE9:
            lcd_sm = LCD_Idle;
            showimage(0U, 0U, 0U, kScreenWidth, kScreenHeight, kPageImage[state - LCD_SHOW_PAGE1]);
            break;

        case LCD_SHOW_TIME:
            lcd_sm = LCD_SHOW_TIME_UPDATE;
            DrawClockScreen();
            break;

        case LCD_SHOW_TIME_UPDATE:
            if (tick_500ms_flag != 0U) {
                tick_500ms_flag = 0U;
                showLcdTime(yr, mon, dat, hr, min, weekday);
            }
            break;

        case LCD_POWER_ON_Step1:
            showimage(0U, 0U, 0U, kScreenWidth, kScreenHeight, IMAGE_LOGO_128160);
            lcd_sm = LCD_POWER_ON_Step2;
            tick_poweron = 0U;
            break;

        case LCD_POWER_ON_Step2:
            if (tick_poweron > kPowerOnLogoTicks) {
                lcd_sm = LCD_POWER_ON_Step3;
            }
            break;

        case LCD_POWER_ON_Step3:
            lcd_tick_cnt = kIdlePresetAfterLogo;
            lcd_sm = LCD_SHOW_TIME;
            break;

        default:
            // LCD_Idle, and the states that no transition enters.
            break;
    }
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Tick callbacks

// Every 1 ms in TC1's interrupt: power-on, idle and rest timers, and the three keys.
void TC1_CH0_TimerInterruptHandler(TC_TIMER_STATUS status, uintptr_t context) {
    (void)context;
    if ((status & TC_TIMER_STATUS_OVERFLOW) == 0U) {
        return;
    }

    tick_poweron = tick_poweron + 1U;
    busWaitTick = busWaitTick + 1U;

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
    ClockBusFree(kSercom2Pins);
}

// The clock chip's square-wave output on external interrupt line 7; nothing to do here beyond
// the flag that the line's handler clears.
void RTCC_MFP_Handler(uintptr_t context) {
    (void)context;
}

// ---------------------------------------------------------------------------------------------
// Clock chip access and time setting

// Each records its outcome in rtccAccessOk. The two reads answer 0 when they fail, as the
// accelerometer's register read does. A byte the EEPROM did not acknowledge starts no write
// cycle, so there is no pause after it.
void rtcc_wr(unsigned char time_var, unsigned char rtcc_reg) {
    rtccAccessOk = WriteByte(kRtccAddress, rtcc_reg, time_var);
}

unsigned char rtcc_rd(unsigned char rtcc_reg) {
    unsigned char value = 0U;
    rtccAccessOk = ReadByte(kRtccAddress, rtcc_reg, value);
    return value;
}

void rtcc_eeprom_wr(unsigned char addr, unsigned char data) {
    rtccAccessOk = WriteByte(kEepromAddress, addr, data);
    if (rtccAccessOk) {
        EepromWritePause();
    }
}

unsigned char rtcc_eeprom_rd(unsigned char addr) {
    unsigned char value = 0U;
    rtccAccessOk = ReadByte(kEepromAddress, addr, value);
    return value;
}

uint8_t getSystemDateTime(void) {
    // With no report pending (the start-up clock check) the build date is set.
    const uint8_t* const report = appData.hidDataReceived ? appData.receiveDataBuffer : nullptr;
    return ApplyDateTime(report);
}

// Weekday by the century and month offsets; division and remainder truncate toward zero.
int RtccWeekDay(int year, int month, int day) {
    const int yy = year % 100;
    const int c = (3 - ((year / 100) % 4)) * 2;
    int d = c + (yy / 12) + (yy % 12) + ((yy % 12) / 4) + mnthTbl[month - 1] + day;
    const bool leap = ((yy != 0) && ((yy % 4) == 0)) || ((year % 400) == 0);
    if (((month == 1) || (month == 2)) && leap) {
        d = d - 1;
    }
    return (d % 7) + 1;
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

    // 12. Keep the running clock, or set the build date and forget the stored name.
    ClockCheck();

    // 13. The name text.
    LoadName();

    // 14. Accelerometer reboot and configuration.
    AccelStartup();

    // 15. Touch-panel pins released, converter on.
    ReleaseTouchPins();

    // 16.
    lcd_tick_cnt = 0U;
    accel7_tick_cnt = 0U;

    // 17.
    ReadClock();

    // 18. The main loop: one pass after another, without pause. lcd_sm starts at the power-on
    //     logo.
    for (;;) {
        // Buses that failed in the last pass are tried again.
        bus_wait::NewPass();

        // 1. Polled system tasks.
        SYS_Tasks();

        // 2. Touch panel and touch wake.
        TouchStep();

        // 3. Rest detection.
        RestStep();

        // 4. Temperature.
        ReadTemperature();

        // 5. The clock.
        ReadClock();

        // 6. A received report: the clock face from the time read above, then the report.
        if (appData.hidDataReceived) {
            DisplayWakeOn();
            LCD_Clear(0x0000U);
            showLcdTime(yr, mon, dat, hr, min, weekday);
            lcd_tick_cnt = 0U;
            lcd_idle_flag = nLCD_Not_IDLE;
            if (getSystemDateTime() == 1U) {
                for (unsigned beep = 0U; beep < 2U; beep++) {
                    TCC1_PWMStart();
                    SYSTICK_DelayMs(kReportBeepMs);
                    TCC1_PWMStop();
                    SYSTICK_DelayMs(kReportBeepMs);
                }
            }
            lcd_sm = LCD_SHOW_TIME;
            appData.hidDataReceived = false;
        }

        // 7. Idle.
        if (lcd_idle_flag != nLCD_Not_IDLE) {
            lcd_sm = LCD_Idle;
            testMode_flag = 0U;
            PortA()->PORT_OUTCLR = kDisplayWakePa21;
            if (lcd_idle_flag == nLCD_WillBe_IDLE) {
                LCD_Clear(kBlack);
                lcd_idle_flag = nLCD_is_IDLE;
            }
            PortB()->PORT_OUTCLR = kDisplayWakePb13;
        }

        // 8. Key SW1: the next picture page.
        if (sw1_flag != 0U) {
            sw1_flag = 0U;
            DisplayWakeOn();
            testMode_flag = 0U;
            lcd_tick_cnt = 0U;
            bz_flag = 1U;
            course_table_idx = (course_table_idx >= kLastPageIndex)
                                   ? 0U
                                   : static_cast<uint8_t>(course_table_idx + 1U);
            lcd_sm = course_table[course_table_idx];
        }

        // 9. Key SW2: the clock screen.
        if (sw2_flag != 0U) {
            sw2_flag = 0U;
            DisplayWakeOn();
            lcd_tick_cnt = 0U;
            testMode_flag = 0U;
            bz_flag = 1U;
            if (lcd_sm != LCD_SHOW_TIME_UPDATE) {
                lcd_sm = LCD_SHOW_TIME;
            }
        }

        // 10. Key SW3: the engineer screen, or back to the last page.
        if (sw3_flag != 0U) {
            sw3_flag = 0U;
            DisplayWakeOn();
            lcd_tick_cnt = 0U;
            bz_flag = 1U;
            if (testMode_flag != 0U) {
                testMode_flag = 0U;
                lcd_sm = course_table[course_table_idx];
            } else {
                testMode_flag = 1U;
                lcd_sm = LCD_CLEARDISPALY;
            }
            // Arms the next report receive. A report that has arrived but is not applied yet
            // keeps the buffer. A refused receive (one still pending, or the device not
            // configured) leaves the pending receive's handle, so its report is still taken.
            if (!appData.hidDataReceived) {
                USB_DEVICE_HID_TRANSFER_HANDLE handle;
                if (USB_DEVICE_HID_ReportReceive(0U, &handle, appData.receiveDataBuffer,
                                                 kReportSize) == USB_DEVICE_HID_RESULT_OK) {
                    appData.rxTransferHandle = handle;
                }
            }
        }

        // 11. Beep.
        if (bz_flag != 0U) {
            bz_flag = 0U;
            TCC1_PWMStart();
            SYSTICK_DelayMs(kBeepMs);
            TCC1_PWMStop();
        }

        // 12. One step of the display state machine.
        LcdStateMachineStep();
    }
}
