// Accelerometer driver. Every access waits until the bus is idle, starts one transfer and waits
// until it has ended; its buffers are locals of the waiting call. The waits are bounded: a bus
// held stuck ends them as a failed transfer, after which the master has been reset, so no late
// byte reaches a buffer.
#include "__accel7_driver.h"

#include "accel7_config.h"
#include "bus_wait.h"

extern "C" {

// Registers.
const uint8_t _ACCEL7_REG_AXIS_X_LSB = 0x06U;
const uint8_t _ACCEL7_REG_AXIS_X_MSB = 0x07U;
const uint8_t _ACCEL7_REG_AXIS_Y_LSB = 0x08U;
const uint8_t _ACCEL7_REG_AXIS_Y_MSB = 0x09U;
const uint8_t _ACCEL7_REG_AXIS_Z_LSB = 0x0AU;
const uint8_t _ACCEL7_REG_AXIS_Z_MSB = 0x0BU;
const uint8_t _ACCEL7_REG_DCST_RESP = 0x0CU;
const uint8_t _ACCEL7_REG_WHO_AM_I = 0x0FU;
const uint8_t _ACCEL7_REG_INT_SOURCE1 = 0x16U;
const uint8_t _ACCEL7_REG_INT_SOURCE2 = 0x17U;
const uint8_t _ACCEL7_REG_STATUS = 0x18U;
const uint8_t _ACCEL7_REG_INT_REL = 0x1AU;
const uint8_t _ACCEL7_REG_CTRL_REG1 = 0x1BU;
const uint8_t _ACCEL7_REG_CTRL_REG2 = 0x1DU;
const uint8_t _ACCEL7_REG_INT_CTRL_REG1 = 0x1EU;
const uint8_t _ACCEL7_REG_INT_CTRL_REG2 = 0x1FU;
const uint8_t _ACCEL7_REG_DATA_CTRL_REG = 0x21U;
const uint8_t _ACCEL7_REG_WAKEUP_COUNTER = 0x29U;
const uint8_t _ACCEL7_REG_NA_CAUNTER = 0x2AU;
const uint8_t _ACCEL7_REG_SELF_TEST = 0x3AU;
const uint8_t _ACCEL7_REG_WAKEUP_THRESHOLD_MSB = 0x6AU;
const uint8_t _ACCEL7_REG_WAKEUP_THRESHOLD_LSB = 0x6BU;

// CTRL_REG1.
const uint8_t _ACCEL7_CTRL_REG1_MODE_OPERATING = 0x80U;
const uint8_t _ACCEL7_CTRL_REG1_MODE_STANDBY = 0x00U;
const uint8_t _ACCEL7_CTRL_REG1_RES_LOW_CURRENT = 0x00U;
const uint8_t _ACCEL7_CTRL_REG1_RES_HIGH_RESOLUTION = 0x40U;
const uint8_t _ACCEL7_CTRL_REG1_DRDYE_ENABLE = 0x20U;
const uint8_t _ACCEL7_CTRL_REG1_DRDYE_DISABLE = 0x00U;
const uint8_t _ACCEL7_CTRL_REG1_RANGE_2g = 0x00U;
const uint8_t _ACCEL7_CTRL_REG1_RANGE_4g = 0x08U;
const uint8_t _ACCEL7_CTRL_REG1_RANGE_8g = 0x10U;
const uint8_t _ACCEL7_CTRL_REG1_RANGE_16g = 0x04U;
const uint8_t _ACCEL7_CTRL_REG1_RANGE_HIGH_RES_8g = 0x18U;
const uint8_t _ACCEL7_CTRL_REG1_RANGE_HIGH_RES_16g = 0x1CU;
const uint8_t _ACCEL7_CTRL_REG1_WAKEUP_DISABLE = 0x00U;
const uint8_t _ACCEL7_CTRL_REG1_WAKEUP_ENABLE = 0x02U;

// CTRL_REG2.
const uint8_t _ACCEL7_CTRL_REG2_START_RAM_REBOOT = 0x80U;
const uint8_t _ACCEL7_CTRL_REG2_DCST_ENABLE = 0x10U;
const uint8_t _ACCEL7_CTRL_REG2_DCST_DISABLE = 0x00U;
const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_0_781Hz = 0x00U;
const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_1_563Hz = 0x01U;
const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_3_125Hz = 0x02U;
const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_6_25Hz = 0x03U;
const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_12_5Hz = 0x04U;
const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_25Hz = 0x05U;
const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_50Hz = 0x06U;
const uint8_t _ACCEL7_CTRL_REG2_OUT_DATA_RATE_100Hz = 0x07U;

// INT_CTRL_REG1.
const uint8_t _ACCEL7_INT_CTRL_REG1_IEN_DISABLE = 0x00U;
const uint8_t _ACCEL7_INT_CTRL_REG1_IEN_ENABLE = 0x20U;
const uint8_t _ACCEL7_INT_CTRL_REG1_IEA_DISABLE = 0x00U;
const uint8_t _ACCEL7_INT_CTRL_REG1_IEA_ENABLE = 0x10U;
const uint8_t _ACCEL7_INT_CTRL_REG1_IEL_DISABLE = 0x00U;
const uint8_t _ACCEL7_INT_CTRL_REG1_IEL_ENABLE = 0x08U;
const uint8_t _ACCEL7_INT_CTRL_REG1_SELF_TEST_POL_NEGATIVE = 0x00U;
const uint8_t _ACCEL7_INT_CTRL_REG1_SELF_TEST_POL_POSITIVE = 0x02U;

// INT_CTRL_REG2.
const uint8_t _ACCEL7_INT_CTRL_REG2_ULMODE_ENABLE = 0x80U;
const uint8_t _ACCEL7_INT_CTRL_REG2_ULMODE_DISABLE = 0x00U;
const uint8_t _ACCEL7_INT_CTRL_REG2_X_NEGATIVE_ENABLE = 0x20U;
const uint8_t _ACCEL7_INT_CTRL_REG2_X_NEGATIVE_DISABLE = 0x00U;
const uint8_t _ACCEL7_INT_CTRL_REG2_Y_NEGATIVE_ENABLE = 0x08U;
const uint8_t _ACCEL7_INT_CTRL_REG2_Y_NEGATIVE_DISABLE = 0x00U;
const uint8_t _ACCEL7_INT_CTRL_REG2_Z_NEGATIVE_ENABLE = 0x02U;
const uint8_t _ACCEL7_INT_CTRL_REG2_Z_NEGATIVE_DISABLE = 0x00U;
const uint8_t _ACCEL7_INT_CTRL_REG2_X_POSITIVE_ENABLE = 0x10U;
const uint8_t _ACCEL7_INT_CTRL_REG2_X_POSITIVE_DISABLE = 0x00U;
const uint8_t _ACCEL7_INT_CTRL_REG2_Y_POSITIVE_ENABLE = 0x04U;
const uint8_t _ACCEL7_INT_CTRL_REG2_Y_POSITIVE_DISABLE = 0x00U;
const uint8_t _ACCEL7_INT_CTRL_REG2_Z_POSITIVE_ENABLE = 0x01U;
const uint8_t _ACCEL7_INT_CTRL_REG2_Z_POSITIVE_DISABLE = 0x00U;

// DATA_CTRL_REG.
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_12_5Hz = 0x00U;
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_25Hz = 0x01U;
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_50Hz = 0x02U;
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_100Hz = 0x03U;
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_200Hz = 0x04U;
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_400Hz = 0x05U;
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_800Hz = 0x06U;
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_1600Hz = 0x07U;
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_0_781Hz = 0x08U;
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_1_563Hz = 0x09U;
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_3_125Hz = 0x0AU;
const uint8_t _ACCEL7_DATA_CTRL_REG_ODR_6_25Hz = 0x0BU;

// Selectors.
const uint8_t _ACCEL7_AXIS_X = 0x06U;
const uint8_t _ACCEL7_AXIS_Y = 0x08U;
const uint8_t _ACCEL7_AXIS_Z = 0x0AU;

const uint8_t _ACCEL7_DATA_RESP_8bit = 0x10U;
const uint8_t _ACCEL7_DATA_RESP_12bit = 0x20U;
const uint8_t _ACCEL7_DATA_RESP_14bit = 0x30U;

const uint8_t _ACCEL7_RANGE_2g = 1U;
const uint8_t _ACCEL7_RANGE_4g = 2U;
const uint8_t _ACCEL7_RANGE_8g = 3U;
const uint8_t _ACCEL7_RANGE_16g = 4U;

// File-local; the assembler names keep their plain names in the symbol table.

// Results of accel7_init.
[[gnu::used]] static const uint8_t DEVICE_OK asm("DEVICE_OK") = 0U;
[[gnu::used]] static const uint8_t DEVICE_ERROR asm("DEVICE_ERROR") = 1U;

// The resolution selector last accepted by accel7_init; it chooses the shift of the axis
// reads. 0 until an initialisation has passed the identity check.
static uint8_t _dataResolution asm("_dataResolution");

static uint8_t _checkStatus(void);

}  // extern "C"

namespace {

constexpr uint8_t kIdentity = 0x35U;
constexpr uint8_t kIntSource1DataReady = 0x10U;

// One register into `value`; a failed read leaves it as it was.
bool ReadRegister(uint8_t reg, uint8_t& value) {
    uint8_t tx[1] = {reg};
    uint8_t rx[1] = {0U};
    if (!bus_wait::Ready(bus_wait::kSercom2) ||
        !bus_wait::Finish(bus_wait::kSercom2,
                          SERCOM2_I2C_WriteRead(accel7_config::kI2cAddress, tx, 1U, rx, 1U))) {
        return false;
    }
    value = rx[0];
    return true;
}

// Right shift that turns the left-justified two's-complement sample into counts.
unsigned AxisShift() {
    if (_dataResolution == _ACCEL7_DATA_RESP_12bit) {
        return 4U;
    }
    if (_dataResolution == _ACCEL7_DATA_RESP_14bit) {
        return 2U;
    }
    return 8U;
}

// High byte first, then the low byte, of the axis whose low byte is at lowReg, into `axis`; a
// failed read of either byte leaves it as it was.
bool ReadAxis(uint8_t lowReg, int16_t& axis) {
    uint8_t high = 0U;
    uint8_t low = 0U;
    if (!ReadRegister(static_cast<uint8_t>(lowReg + 1U), high) || !ReadRegister(lowReg, low)) {
        return false;
    }
    const int16_t raw = static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low));
    axis = static_cast<int16_t>(raw >> AxisShift());
    return true;
}

// Polls the data-ready flag. Bounded: a chip that has stopped sampling or left the bus must not
// hold the main loop. False when no new data came within the poll limit.
bool WaitDataReady() {
    uint32_t polls = 0U;
    while (_checkStatus() == 0U) {
        polls++;
        if (polls >= accel7_config::kDataReadyPollLimit) {
            return false;
        }
    }
    return true;
}

// CTRL_REG1 range bits for a resolution and range selector. With 12-bit data the 2 g selector
// gives the same bits as 4 g, and with 14-bit data every range but 16 g gives the 8 g bits.
uint8_t RangeBits(uint8_t dataRes, uint8_t range) {
    if (dataRes == _ACCEL7_DATA_RESP_12bit) {
        if (range == _ACCEL7_RANGE_8g) {
            return _ACCEL7_CTRL_REG1_RANGE_8g;
        }
        if (range == _ACCEL7_RANGE_16g) {
            return _ACCEL7_CTRL_REG1_RANGE_16g;
        }
        return _ACCEL7_CTRL_REG1_RANGE_4g;
    }
    if (dataRes == _ACCEL7_DATA_RESP_14bit) {
        if (range == _ACCEL7_RANGE_16g) {
            return _ACCEL7_CTRL_REG1_RANGE_16g;
        }
        return _ACCEL7_CTRL_REG1_RANGE_8g;
    }
    if (range == _ACCEL7_RANGE_4g) {
        return _ACCEL7_CTRL_REG1_RANGE_4g;
    }
    if (range == _ACCEL7_RANGE_8g) {
        return _ACCEL7_CTRL_REG1_RANGE_8g;
    }
    if (range == _ACCEL7_RANGE_16g) {
        return _ACCEL7_CTRL_REG1_RANGE_16g;
    }
    return _ACCEL7_CTRL_REG1_RANGE_2g;
}

}  // namespace

extern "C" {

void accel7_writeByte(uint8_t reg, uint8_t _data) {
    uint8_t tx[2] = {reg, _data};
    if (bus_wait::Ready(bus_wait::kSercom2)) {
        (void)bus_wait::Finish(bus_wait::kSercom2,
                               SERCOM2_I2C_Write(accel7_config::kI2cAddress, tx, 2U));
    }
}

// A failed read answers 0, as the clock chip's register read does.
uint8_t accel7_readByte(uint8_t reg) {
    uint8_t value = 0U;
    (void)ReadRegister(reg, value);
    return value;
}

[[gnu::noinline]] static uint8_t _checkStatus(void) {
    return ((accel7_readByte(_ACCEL7_REG_INT_SOURCE1) & kIntSource1DataReady) != 0U) ? 1U : 0U;
}

uint8_t accel7_init(uint8_t dataRes, uint8_t range) {
    if (accel7_readByte(_ACCEL7_REG_WHO_AM_I) != kIdentity) {
        return DEVICE_ERROR;
    }
    _dataResolution = dataRes;
    // The resolution bit is set for every resolution selector.
    const uint8_t ctrl1 =
        static_cast<uint8_t>(_ACCEL7_CTRL_REG1_MODE_OPERATING | _ACCEL7_CTRL_REG1_DRDYE_ENABLE |
                             _ACCEL7_CTRL_REG1_RES_HIGH_RESOLUTION | RangeBits(dataRes, range));
    accel7_writeByte(_ACCEL7_REG_CTRL_REG1, ctrl1);
    return DEVICE_OK;
}

void accel7_getAxisXYZ(void) {
    if (!WaitDataReady()) {
        return;  // no new data: the axes keep their values
    }
    // An axis whose read fails keeps its value: a made-up 0 would look like a movement to the
    // rest detection.
    (void)ReadAxis(_ACCEL7_AXIS_X, X_axis);
    (void)ReadAxis(_ACCEL7_AXIS_Y, Y_axis);
    (void)ReadAxis(_ACCEL7_AXIS_Z, Z_axis);
}

int16_t accel7_getAxis(uint8_t _axis) {
    (void)WaitDataReady();
    int16_t axis = 0;  // a failed read answers 0, as the register reads do
    (void)ReadAxis(_axis, axis);
    return axis;
}

uint8_t accel7_getInterruptState(void) {
    return 0U;
}

}  // extern "C"
