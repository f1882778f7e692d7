// The interrupt-driven I2C master shared by both buses. Each bus's source instantiates
// SercomI2cMaster with its register block, its transfer record, its BAUD value and its own two
// module-local start functions, and wraps the members in its SERCOMn_I2C_* functions, so every
// object file carries a complete library of its own.
#ifndef PLIB_SERCOM_I2C_MASTER_CORE_H
#define PLIB_SERCOM_I2C_MASTER_CORE_H

#include <cstddef>
#include <cstdint>

#include "peripheral/sercom/i2cm/plib_sercom_i2c_master_common.h"
#include "sercom_i2cm.h"

namespace sercom_i2cm {

// CTRLA: ENABLE, MODE 5 (I2C master), SDA hold time 1 (about 75 ns); standard/fast-mode speed,
// bus time-outs off, not running in standby.
inline constexpr uint32_t kCtrlaMasterEnabled = 0x00100016U;
// CTRLB: smart mode only; ACKACT 0 (acknowledge), no command.
inline constexpr uint32_t kCtrlbSmartMode = SERCOM_I2CM_CTRLB_SMEN_Msk;
inline constexpr uint8_t kInterrupts =
    SERCOM_I2CM_INTFLAG_MB_Msk | SERCOM_I2CM_INTFLAG_SB_Msk | SERCOM_I2CM_INTFLAG_ERROR_Msk;
inline constexpr uint16_t kMaxSevenBitAddress = 0x7FU;
// First byte of a 10-bit address: 11110 a9 a8.
inline constexpr uint32_t kTenBitHeader = 0x78U;

template <uintptr_t kBase, SERCOM_I2C_OBJ& obj, uint32_t kBaud,
          void (&initiateTransfer)(uint16_t address, bool type),
          void (&initiateRead)(uint16_t address)>
struct SercomI2cMaster {
    [[gnu::always_inline]] static sercom_i2cm_registers_t& Regs() {
        return *reinterpret_cast<sercom_i2cm_registers_t*>(kBase);
    }

    // The handler reads the record as soon as the address write raises the next interrupt: every
    // record store must be done before that write, not merely the volatile state.
    [[gnu::always_inline]] static void RecordBarrier() { asm volatile("" ::: "memory"); }

    [[gnu::always_inline]] static void WaitSync() {
        while (Regs().SERCOM_SYNCBUSY != 0U) {
        }
    }

    [[gnu::always_inline]] static void Initialize() {
        sercom_i2cm_registers_t& regs = Regs();
        regs.SERCOM_CTRLB = kCtrlbSmartMode;
        WaitSync();
        regs.SERCOM_BAUD = kBaud;
        regs.SERCOM_CTRLA = kCtrlaMasterEnabled;
        WaitSync();
        // Forces the bus state to idle so the first ADDR write may start at once.
        regs.SERCOM_STATUS = SERCOM_I2CM_STATUS_BUSSTATE_IDLE;
        WaitSync();
        obj.error = SERCOM_I2C_ERROR_NONE;
        obj.state = SERCOM_I2C_STATE_IDLE;
        regs.SERCOM_INTENSET = kInterrupts;
        // callback and context survive a re-initialisation.
    }

    [[gnu::always_inline]] static void CallbackRegister(SERCOM_I2C_CALLBACK callback,
                                                        uintptr_t contextHandle) {
        obj.callback = callback;
        obj.context = contextHandle;
    }

    // Fills the record and sends the first address; refuses while a transfer runs. No locking:
    // while the record is idle the handler touches it only to report a bus error.
    [[gnu::always_inline]] static bool Start(uint16_t address, uint8_t* wdata, uint32_t wlength,
                                             uint8_t* rdata, uint32_t rlength, bool type) {
        if (obj.state != SERCOM_I2C_STATE_IDLE) {
            return false;
        }
        obj.address = address;
        obj.readBuffer = rdata;
        obj.readSize = rlength;
        obj.writeBuffer = wdata;
        obj.writeSize = wlength;
        obj.error = SERCOM_I2C_ERROR_NONE;
        initiateTransfer(address, type);
        return true;
    }

    // Read-only transfer of length bytes. The engine stops before taking the last byte and so
    // needs at least one: a read of 0 bytes is refused like a start on a busy bus.
    [[gnu::always_inline]] static bool Read(uint16_t address, uint8_t* pdata, uint32_t length) {
        if (length == 0U) {
            return false;
        }
        return Start(address, nullptr, 0U, pdata, length, true);
    }

    [[gnu::always_inline]] static bool Write(uint16_t address, uint8_t* pdata, uint32_t length) {
        return Start(address, pdata, length, nullptr, 0U, false);
    }

    [[gnu::always_inline]] static void InitiateTransfer(uint16_t address, bool type) {
        sercom_i2cm_registers_t& regs = Regs();
        obj.writeCount = 0U;
        obj.readCount = 0U;
        regs.SERCOM_INTFLAG = kInterrupts;  // write-one-to-clear: drop stale flags
        regs.SERCOM_CTRLB = regs.SERCOM_CTRLB & ~SERCOM_I2CM_CTRLB_ACKACT_Msk;
        WaitSync();
        obj.error = SERCOM_I2C_ERROR_NONE;

        // The state goes first: the interrupt that the address raises must find it.
        uint32_t addr = static_cast<uint32_t>(address) << 1;
        if (address > kMaxSevenBitAddress) {
            // A 10-bit read first sends the full address in write direction; the handler then
            // turns the bus round with the read header.
            obj.state = type ? SERCOM_I2C_STATE_ADDR_SEND : SERCOM_I2C_STATE_TRANSFER_WRITE;
            addr |= SERCOM_I2CM_ADDR_TENBITEN_Msk;
        } else if (type) {
            obj.state = SERCOM_I2C_STATE_TRANSFER_READ;
            addr |= SERCOM_I2CM_ADDR_READ_Msk;
        } else {
            obj.state = SERCOM_I2C_STATE_TRANSFER_WRITE;
        }
        RecordBarrier();
        regs.SERCOM_ADDR = addr;
        WaitSync();
    }

    // Repeated start for the read part of a write-read; counters and ACKACT stay as they are.
    [[gnu::always_inline]] static void InitiateRead(uint16_t address) {
        sercom_i2cm_registers_t& regs = Regs();
        uint32_t addr = static_cast<uint32_t>(address) << 1;
        if (address > kMaxSevenBitAddress) {
            obj.state = SERCOM_I2C_STATE_ADDR_SEND;
            addr |= SERCOM_I2CM_ADDR_TENBITEN_Msk;
        } else {
            obj.state = SERCOM_I2C_STATE_TRANSFER_READ;
            addr |= SERCOM_I2CM_ADDR_READ_Msk;
        }
        RecordBarrier();
        regs.SERCOM_ADDR = addr;
        WaitSync();
    }

    [[gnu::always_inline]] static bool IsBusy() { return obj.state != SERCOM_I2C_STATE_IDLE; }

    [[gnu::always_inline]] static SERCOM_I2C_ERROR ErrorGet() { return obj.error; }

    // One interrupt per address, byte or repeated start (MB, SB or ERROR).
    [[gnu::always_inline]] static void InterruptHandler() {
        sercom_i2cm_registers_t& regs = Regs();
        const uint8_t enabled = regs.SERCOM_INTENSET;
        if (enabled == 0U) {
            return;
        }
        // The NVIC keeps a line pending after its flag has been cleared: a lost arbitration
        // raises MB and ERROR on two lines, and the restart below clears both while the second
        // line stays pending. Entered for a flag that is no longer set, the handler must not act
        // on the transfer state, or it would send a byte before the restarted address.
        if ((regs.SERCOM_INTFLAG & enabled) == 0U) {
            return;
        }

        const uint16_t status = regs.SERCOM_STATUS;
        if ((status & SERCOM_I2CM_STATUS_ARBLOST_Msk) != 0U) {
            obj.state = SERCOM_I2C_REINITIATE_TRANSFER;
        } else if ((status & SERCOM_I2CM_STATUS_BUSERR_Msk) != 0U) {
            obj.state = SERCOM_I2C_STATE_ERROR;
            obj.error = SERCOM_I2C_ERROR_BUS;
        } else if ((status & SERCOM_I2CM_STATUS_RXNACK_Msk) != 0U) {
            obj.state = SERCOM_I2C_STATE_ERROR;
            obj.error = SERCOM_I2C_ERROR_NAK;
        }

        switch (obj.state) {
            case SERCOM_I2C_STATE_ADDR_SEND:
                // 10-bit read header after a repeated start, sent in 7-bit form.
                regs.SERCOM_ADDR =
                    ((((static_cast<uint32_t>(obj.address) >> 8) | kTenBitHeader) << 1) |
                     SERCOM_I2CM_ADDR_READ_Msk);
                WaitSync();
                obj.state = SERCOM_I2C_STATE_TRANSFER_READ;
                break;

            case SERCOM_I2C_REINITIATE_TRANSFER:
                // Start over from the first byte. Writing ADDR clears ARBLOST and the restart
                // clears the flags, so nothing re-enters until the next bus event; the caller
                // just sees busy for longer.
                initiateTransfer(obj.address, (obj.writeSize == 0U) && (obj.readSize != 0U));
                break;

            case SERCOM_I2C_STATE_TRANSFER_READ:
                if (obj.readCount == (obj.readSize - 1U)) {
                    // The byte in DATA is the last: not-acknowledge it, then stop.
                    regs.SERCOM_CTRLB = regs.SERCOM_CTRLB | SERCOM_I2CM_CTRLB_ACKACT_Msk |
                                        SERCOM_I2CM_CTRLB_CMD_STOP;
                    WaitSync();
                    obj.state = SERCOM_I2C_STATE_TRANSFER_DONE;
                }
                // In smart mode this read acknowledges (unless told otherwise above) and lets
                // the next byte come.
                obj.readBuffer[obj.readCount] = regs.SERCOM_DATA;
                obj.readCount++;
                break;

            case SERCOM_I2C_STATE_TRANSFER_WRITE:
                if (obj.writeCount == obj.writeSize) {
                    if (obj.readSize != 0U) {
                        initiateRead(obj.address);
                    } else {
                        regs.SERCOM_CTRLB = regs.SERCOM_CTRLB | SERCOM_I2CM_CTRLB_CMD_STOP;
                        WaitSync();
                        obj.state = SERCOM_I2C_STATE_TRANSFER_DONE;
                    }
                } else {
                    regs.SERCOM_DATA = obj.writeBuffer[obj.writeCount];
                    obj.writeCount++;
                }
                break;

            default:
                // Idle, and the error state, which goes straight to the end below.
                break;
        }

        // The bus is idle before the callback runs, so the callback may start the next transfer.
        switch (obj.state) {
            case SERCOM_I2C_STATE_ERROR:
                // error keeps NAK or BUS; no stop is sent, the master keeps the bus.
                obj.state = SERCOM_I2C_STATE_IDLE;
                regs.SERCOM_INTFLAG = kInterrupts;
                if (obj.callback != nullptr) {
                    obj.callback(obj.context);
                }
                break;

            case SERCOM_I2C_STATE_TRANSFER_DONE:
                obj.state = SERCOM_I2C_STATE_IDLE;
                obj.error = SERCOM_I2C_ERROR_NONE;
                regs.SERCOM_INTFLAG = kInterrupts;
                if (obj.callback != nullptr) {
                    obj.callback(obj.context);
                }
                break;

            default:
                // Still running: the next byte raises the next interrupt.
                break;
        }
    }
};

}  // namespace sercom_i2cm

#endif  // PLIB_SERCOM_I2C_MASTER_CORE_H
