// Driver of the three-axis accelerometer module on the first I2C bus: single-register access,
// identity check and configuration, and the three-axis read into X_axis, Y_axis and Z_axis.
// Every access blocks until its own transfer has ended; main loop only.
#ifndef __ACCEL7_DRIVER_H
#define __ACCEL7_DRIVER_H

#include <cstdint>

extern "C" {

// Registers.
extern const uint8_t _ACCEL7_REG_AXIS_X_LSB;
extern const uint8_t _ACCEL7_REG_AXIS_X_MSB;
extern const uint8_t _ACCEL7_REG_AXIS_Y_LSB;
extern const uint8_t _ACCEL7_REG_AXIS_Y_MSB;
extern const uint8_t _ACCEL7_REG_AXIS_Z_LSB;
extern const uint8_t _ACCEL7_REG_AXIS_Z_MSB;
extern const uint8_t _ACCEL7_REG_DCST_RESP;
extern const uint8_t _ACCEL7_REG_WHO_AM_I;     // reads 0x35
extern const uint8_t _ACCEL7_REG_INT_SOURCE1;  // bit 4: new data ready
extern const uint8_t _ACCEL7_REG_INT_SOURCE2;
extern const uint8_t _ACCEL7_REG_STATUS;
extern const uint8_t _ACCEL7_REG_INT_REL;
extern const uint8_t _ACCEL7_REG_CTRL_REG1;  // operating mode, resolution, data ready, range
extern const uint8_t _ACCEL7_REG_CTRL_REG2;  // software reboot, output rate of the wake-up
extern const uint8_t _ACCEL7_REG_INT_CTRL_REG1;
extern const uint8_t _ACCEL7_REG_INT_CTRL_REG2;
extern const uint8_t _ACCEL7_REG_DATA_CTRL_REG;
extern const uint8_t _ACCEL7_REG_WAKEUP_COUNTER;
extern const uint8_t _ACCEL7_REG_NA_CAUNTER;
extern const uint8_t _ACCEL7_REG_SELF_TEST;
extern const uint8_t _ACCEL7_REG_WAKEUP_THRESHOLD_MSB;
extern const uint8_t _ACCEL7_REG_WAKEUP_THRESHOLD_LSB;

// CTRL_REG1 values.
extern const uint8_t _ACCEL7_CTRL_REG1_MODE_OPERATING;
extern const uint8_t _ACCEL7_CTRL_REG1_MODE_STANDBY;
extern const uint8_t _ACCEL7_CTRL_REG1_RES_LOW_CURRENT;
extern const uint8_t _ACCEL7_CTRL_REG1_RES_HIGH_RESOLUTION;
extern const uint8_t _ACCEL7_CTRL_REG1_DRDYE_ENABLE;
extern const uint8_t _ACCEL7_CTRL_REG1_DRDYE_DISABLE;
extern const uint8_t _ACCEL7_CTRL_REG1_RANGE_2g;
extern const uint8_t _ACCEL7_CTRL_REG1_RANGE_4g;
extern const uint8_t _ACCEL7_CTRL_REG1_RANGE_8g;
extern const uint8_t _ACCEL7_CTRL_REG1_RANGE_16g;
extern const uint8_t _ACCEL7_CTRL_REG1_RANGE_HIGH_RES_8g;
extern const uint8_t _ACCEL7_CTRL_REG1_RANGE_HIGH_RES_16g;
extern const uint8_t _ACCEL7_CTRL_REG1_WAKEUP_DISABLE;
extern const uint8_t _ACCEL7_CTRL_REG1_WAKEUP_ENABLE;

// CTRL_REG2 values.
extern const uint8_t _ACCEL7_CTRL_REG2_START_RAM_REBOOT;
extern const uint8_t _ACCEL7_CTRL_REG2_DCST_ENABLE;
extern const uint8_t _ACCEL7_CTRL_REG2_DCST_DISABLE;
extern const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_0_781Hz;
extern const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_1_563Hz;
extern const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_3_125Hz;
extern const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_6_25Hz;
extern const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_12_5Hz;
extern const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_25Hz;
extern const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_50Hz;
extern const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_100Hz;

// INT_CTRL_REG1 values.
extern const uint8_t _ACCEL7_INT_CTRL_REG1_IEN_DISABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG1_IEN_ENABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG1_IEA_DISABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG1_IEA_ENABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG1_IEL_DISABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG1_IEL_ENABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG1_SELF_TEST_POL_NEGATIVE;
extern const uint8_t _ACCEL7_INT_CTRL_REG1_SELF_TEST_POL_POSITIVE;

// INT_CTRL_REG2 values.
extern const uint8_t _ACCEL7_INT_CTRL_REG2_ULMODE_ENABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_ULMODE_DISABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_X_NEGATIVE_ENABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_X_NEGATIVE_DISABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_Y_NEGATIVE_ENABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_Y_NEGATIVE_DISABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_Z_NEGATIVE_ENABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_Z_NEGATIVE_DISABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_X_POSITIVE_ENABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_X_POSITIVE_DISABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_Y_POSITIVE_ENABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_Y_POSITIVE_DISABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_Z_POSITIVE_ENABLE;
extern const uint8_t _ACCEL7_INT_CTRL_REG2_Z_POSITIVE_DISABLE;

// DATA_CTRL_REG values: output data rate.
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_12_5Hz;
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_25Hz;
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_50Hz;
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_100Hz;
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_200Hz;
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_400Hz;
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_800Hz;
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_1600Hz;
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_0_781Hz;
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_1_563Hz;
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_3_125Hz;
extern const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_6_25Hz;

// Axis selectors: the register of an axis' low byte.
extern const uint8_t _ACCEL7_AXIS_X;
extern const uint8_t _ACCEL7_AXIS_Y;
extern const uint8_t _ACCEL7_AXIS_Z;

// Resolution selectors of accel7_init.
extern const uint8_t _ACCEL7_DATA_RESP_8bit;
extern const uint8_t _ACCEL7_DATA_RESP_12bit;
extern const uint8_t _ACCEL7_DATA_RESP_14bit;

// Range selectors of accel7_init.
extern const uint8_t _ACCEL7_RANGE_2g;
extern const uint8_t _ACCEL7_RANGE_4g;
extern const uint8_t _ACCEL7_RANGE_8g;
extern const uint8_t _ACCEL7_RANGE_16g;

// The axes, defined by the main program; written by accel7_getAxisXYZ. With 12-bit data and
// the 8 g range: -2048..2047, 256 counts per g.
extern int16_t X_axis;
extern int16_t Y_axis;
extern int16_t Z_axis;

// Writes one register.
void accel7_writeByte(uint8_t reg, uint8_t _data);

// Reads one register; 0 when the chip does not answer.
uint8_t accel7_readByte(uint8_t reg);

// Checks the identity register and, when it reads 0x35, sets the chip operating with data
// ready enabled, the resolution dataRes (an _ACCEL7_DATA_RESP_ value) and the range (an
// _ACCEL7_RANGE_ value). Returns 0 on success, non-zero (nothing written) when the identity
// does not match or the chip does not answer.
uint8_t accel7_init(uint8_t dataRes, uint8_t range);

// Waits for new data and reads X, Y and Z into X_axis, Y_axis and Z_axis. The wait is bounded:
// when no new data come within the poll limit (a chip that stopped sampling or left the bus)
// the axes keep their values.
void accel7_getAxisXYZ(void);

// Waits for new data and returns one axis: _axis is the register of its low byte
// (_ACCEL7_AXIS_X, _Y or _Z); the pair _axis + 1 (high), _axis (low) is read whatever it is.
// The wait is bounded like accel7_getAxisXYZ's: without new data within the poll limit the
// pair is read as it stands (0 from a chip that does not answer).
int16_t accel7_getAxis(uint8_t _axis);

// Always 0; the chip's interrupt registers are not read.
uint8_t accel7_getInterruptState(void);

}  // extern "C"

#endif  // __ACCEL7_DRIVER_H
