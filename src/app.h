// The badge application's shared declarations: the display, idle and key states, the globals of
// the main program that the display code and the tick callbacks read, and the clock chip's
// access and time-setting operations.
#ifndef APP_H
#define APP_H

#include <cstdint>

extern "C" {

// The USB application's task state.
enum APP_STATES : uint8_t {
    APP_STATE_INIT = 0,                    // the device layer is not open yet
    APP_STATE_WAIT_FOR_CONFIGURATION = 1,  // open; waiting for the host to configure the device
    APP_STATE_MAIN_TASK = 2,               // configured; a receive has been armed
    APP_STATE_ERROR = 3,                   // never entered
};

// The USB application's record. The main loop reads the receive buffer while hidDataReceived
// is set, clears the flag, and arms the next receive on the third key. The fields that the USB
// interrupt writes, or reads while the main loop writes them, are volatile.
struct APP_DATA {
    volatile APP_STATES state;
    uintptr_t usbDevHandle;  // device-layer client handle; all ones is invalid
    uint8_t* receiveDataBuffer;
    uint8_t* transmitDataBuffer;
    volatile bool deviceConfigured;
    volatile uintptr_t txTransferHandle;  // report transfer handles; all ones is invalid
    volatile uintptr_t rxTransferHandle;
    volatile uint8_t configurationValue;
    volatile bool hidDataReceived;  // set in the USB interrupt, cleared by the main loop
    volatile bool hidDataTransmitted;
    volatile uint8_t idleRate;
};

extern APP_DATA appData;
extern uint8_t receiveDataBuffer[64];
extern uint8_t transmitDataBuffer[64];

// Sets the record up; called once by SYS_Initialize before interrupts are enabled.
void APP_Initialize(void);
// The USB application's polled task: opens the device layer, and arms the first report
// receive once the host has configured the device.
void APP_Tasks(void);

// Display state, held in lcd_sm; the main loop runs one step of it per pass.
enum LCD_SM_STATE : uint8_t {
    LCD_CLEARDISPALY = 0,        // engineer screen: raise the CPU clock, clear
    LCD_EngineerMode = 1,        // engineer screen: title and all eight data lines
    LCD_UPDATE_TEMPERATURE = 2,  // engineer screen: one data line per step, 2 to 9 in turn
    LCD_UPDATE_DATE = 3,
    LCD_UPDATE_TIME = 4,
    LCD_UPDATE_X_AXIS = 5,
    LCD_UPDATE_Y_AXIS = 6,
    LCD_UPDATE_Z_AXIS = 7,
    LCD_UPDATE_ADC_X = 8,
    LCD_UPDATE_ADC_Y = 9,
    LCD_SHOW_VLMR_LOGO = 10,  // no transition leads here
    LCD_SHOW_PAGE1 = 11,      // full-screen picture pages, then LCD_Idle
    LCD_SHOW_PAGE2 = 12,
    LCD_SHOW_PAGE3 = 13,
    LCD_SHOW_PAGE4 = 14,
    LCD_SHOW_PAGE5 = 15,
    LCD_SHOW_PAGE6 = 16,
    LCD_SHOW_PAGE7 = 17,
    LCD_SHOW_PAGE8 = 18,
    LCD_SHOW_PAGE9 = 19,
    LCD_SHOW_PAGE10 = 20,  // 20 to 22: no step
    LCD_SHOW_PAGE11 = 21,
    LCD_SHOW_PAGE12 = 22,
    LCD_Idle = 23,              // nothing; the screen keeps what was drawn last
    LCD_SHOW_TIME = 24,         // the whole clock screen
    LCD_SHOW_TIME_UPDATE = 25,  // clock face redrawn on the half-second flag
    LCD_POWER_ON_Step1 = 26,    // full-screen logo, power-on timer restarted
    LCD_POWER_ON_Step2 = 27,    // waits for more than 2000 ticks of the power-on timer
    LCD_POWER_ON_Step3 = 28,    // idle timer preset, then the clock screen
    LCD_Disable = 29,           // no step
};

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
extern int16_t X_axis;  // accelerometer, about 256 counts per g
extern int16_t Y_axis;
extern int16_t Z_axis;
extern uint16_t ADC_X_Res;  // the touch panel's two conversions
extern uint16_t ADC_Y_Res;
extern uint8_t THERMIK_Result;         // whole degrees of the magnitude; the sign is bit 4 of
                                       // SERCOM3_I2C_RxData[0]
extern uint8_t SERCOM3_I2C_TxData[4];  // temperature sensor: element 0, the register pointer
extern uint8_t SERCOM3_I2C_RxData[4];  // temperature sensor bytes: upper, lower

// The clock chip's registers as last read, packed BCD: yr register 6, mon register 5 without its
// leap-year bit, dat 4, hr 2, min 1, sec 0 with its oscillator start bit, weekday register 3
// masked to 1 (Sunday) .. 7.
extern unsigned char yr;
extern unsigned char mon;
extern unsigned char dat;
extern unsigned char hr;
extern unsigned char min;
extern unsigned char sec;
extern unsigned char weekday;

// Shared with the tick callbacks (single loads and stores of their own width).
extern volatile uint8_t lcd_idle_flag;  // LCD_IDLE_STATE
extern volatile uint32_t lcd_tick_cnt;
extern volatile uint32_t tick_poweron;
extern volatile uint16_t accel7_tick_cnt;
extern volatile uint8_t wakeup_flag;
extern volatile uint8_t sw1_flag;
extern volatile uint8_t sw2_flag;
extern volatile uint8_t sw3_flag;
extern volatile uint8_t tick_500ms_flag;
extern volatile uint8_t colon_flag;  // the clock face shows its colon while non-zero

// Display state.
extern uint8_t lcd_sm;  // LCD_SM_STATE
extern uint8_t testMode_flag;
extern uint8_t course_table[9];  // the page states in the order of key SW1
extern uint8_t course_table_idx;
extern char lcd_string[32];

// Name text: at most 15 characters, element 15 always 0.
extern char show_text[16];
extern const char const_show_text[12];  // the default name
extern const char* months[12];          // "Jan" .. "Dec"
extern const int mnthTbl[12];           // month offsets of the weekday computation

// Bytes of the clock chip's transfers.
extern uint8_t SERCOM2_I2C_TxData[4];
extern uint8_t SERCOM2_I2C_RxData[4];

// Clock chip access; each blocks until its transfer on SERCOM2 has ended. A transfer that ends
// in an error leaves the chip unchanged, and a read then returns the byte of the last read.
void rtcc_wr(unsigned char time_var, unsigned char rtcc_reg);
unsigned char rtcc_rd(unsigned char rtcc_reg);
// Writes one EEPROM byte and waits out the EEPROM's write cycle.
void rtcc_eeprom_wr(unsigned char addr, unsigned char data);
unsigned char rtcc_eeprom_rd(unsigned char addr);

// Applies a received USB report (a name, or a date, time and name); with none pending sets the
// clock to the build date at 09:00:00. Returns 1 when the name or the clock was set, 0 when the
// report was ignored. A date report whose month letters match no abbreviation keeps the name it
// carries, leaves the clock alone and returns 0.
uint8_t getSystemDateTime(void);

// Gregorian weekday, 1 = Sunday .. 7 = Saturday; month 1 .. 12.
int RtccWeekDay(int year, int month, int day);

}  // extern "C"

#endif  // APP_H
