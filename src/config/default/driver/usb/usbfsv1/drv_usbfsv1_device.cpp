// Full-speed USB controller driver, device role: bus operations, endpoints, transfer requests
// and their queues, the device interrupt with the endpoint-0 control stages, and the table of
// operations through which the device layer drives the driver.
#include "driver/usb/usbfsv1/drv_usbfsv1_local.h"
#include "system/int/sys_int.h"

extern "C" {

DRV_USBFSV1_DEVICE_ENDPOINT_OBJ
gDrvUSBEndpointObjects[DRV_USBFSV1_INSTANCES_NUMBER][DRV_USBFSV1_ENDPOINTS_NUMBER][2];

// The controller reads and writes these through the bank addresses: word-aligned.
alignas(4) uint8_t gDrvEP0BufferBank0[DRV_USBFSV1_EP0_BUFFER_SIZE];
alignas(4) uint8_t gDrvEP0BufferBank1[DRV_USBFSV1_EP0_BUFFER_SIZE];

const USB_SPEED gDrvUSBFSV1DeviceSpeedMap[4] = {USB_SPEED_FULL, USB_SPEED_HIGH, USB_SPEED_LOW,
                                                USB_SPEED_ERROR};

const uint8_t gDrvUSBFSV1DeviceEndpointTypeMap[4][2] = {
    {USB_DEVICE_EPCFG_EPTYPE_CONTROL << USB_DEVICE_EPCFG_EPTYPE0_Pos,
     USB_DEVICE_EPCFG_EPTYPE_CONTROL << USB_DEVICE_EPCFG_EPTYPE1_Pos},
    {USB_DEVICE_EPCFG_EPTYPE_ISOCHRONOUS << USB_DEVICE_EPCFG_EPTYPE0_Pos,
     USB_DEVICE_EPCFG_EPTYPE_ISOCHRONOUS << USB_DEVICE_EPCFG_EPTYPE1_Pos},
    {USB_DEVICE_EPCFG_EPTYPE_BULK << USB_DEVICE_EPCFG_EPTYPE0_Pos,
     USB_DEVICE_EPCFG_EPTYPE_BULK << USB_DEVICE_EPCFG_EPTYPE1_Pos},
    {USB_DEVICE_EPCFG_EPTYPE_INTERRUPT << USB_DEVICE_EPCFG_EPTYPE0_Pos,
     USB_DEVICE_EPCFG_EPTYPE_INTERRUPT << USB_DEVICE_EPCFG_EPTYPE1_Pos},
};

// ---------------------------------------------------------------------------------------------
// Small helpers

#define DRV_USBFSV1_DEVICE_DIRECTION_OUT 0U
#define DRV_USBFSV1_DEVICE_DIRECTION_IN 1U
// The basic OS layer never waits, whatever it is given.
#define DRV_USBFSV1_DEVICE_LOCK_WAIT_FOREVER 0xFFFFU

static inline DRV_USBFSV1_OBJ* DRV_USBFSV1_DEVICE_Object(DRV_HANDLE handle) {
    return reinterpret_cast<DRV_USBFSV1_OBJ*>(handle);
}

static inline usb_device_registers_t* DRV_USBFSV1_DEVICE_Regs(const DRV_USBFSV1_OBJ* drvObj) {
    return &drvObj->usbID->DEVICE;
}

static inline uint8_t DRV_USBFSV1_DEVICE_Number(USB_ENDPOINT endpointAndDirection) {
    return endpointAndDirection & 0x0FU;
}

static inline uint8_t DRV_USBFSV1_DEVICE_Direction(USB_ENDPOINT endpointAndDirection) {
    return ((endpointAndDirection & 0x80U) != 0U) ? DRV_USBFSV1_DEVICE_DIRECTION_IN
                                                  : DRV_USBFSV1_DEVICE_DIRECTION_OUT;
}

static inline void DRV_USBFSV1_DEVICE_ByteCountSet(usb_device_desc_bank_registers_t* bank,
                                                   uint32_t count) {
    bank->USB_PCKSIZE = (bank->USB_PCKSIZE & ~USB_DEVICE_PCKSIZE_BYTE_COUNT_Msk) |
                        (count & USB_DEVICE_PCKSIZE_BYTE_COUNT_Msk);
}

// Bytes that the last OUT transaction left in bank 0. The byte count reports what the host
// sent; the controller never writes more than one packet, so no more is taken.
static inline uint32_t DRV_USBFSV1_DEVICE_RxCount(const usb_device_desc_bank_registers_t* bank,
                                                  uint16_t maxPacketSize) {
    const uint32_t count = bank->USB_PCKSIZE & USB_DEVICE_PCKSIZE_BYTE_COUNT_Msk;
    return (count < maxPacketSize) ? count : maxPacketSize;
}

// Room left in an OUT request; 0 for a request whose size a cancel has set to 0.
static inline uint32_t DRV_USBFSV1_DEVICE_RxRoom(const USB_DEVICE_IRP_LOCAL* irp) {
    return (irp->size > irp->nPendingBytes) ? irp->size - irp->nPendingBytes : 0U;
}

static inline uint32_t DRV_USBFSV1_DEVICE_Min(uint32_t a, uint32_t b) {
    return (a < b) ? a : b;
}

static void DRV_USBFSV1_DEVICE_Copy(uint8_t* destination, const uint8_t* source, uint32_t count) {
    for (uint32_t i = 0U; i < count; i++) {
        destination[i] = source[i];
    }
}

// Final status and size of an OUT request that ends now. A head cancelled after it had taken
// bytes stays aborted and reports the bytes taken.
static void DRV_USBFSV1_DEVICE_RxEnd(USB_DEVICE_IRP_LOCAL* irp, USB_DEVICE_IRP_STATUS status) {
    if (irp->status == USB_DEVICE_IRP_STATUS_ABORTED && irp->nPendingBytes != 0U) {
        status = USB_DEVICE_IRP_STATUS_ABORTED;
    }
    irp->status = status;
    irp->size = irp->nPendingBytes;
}

// An IN head cancelled in the middle of its transfer (size set to 0 with bytes still to hand
// over) ends at this completion: nothing more is read from its buffer.
static bool DRV_USBFSV1_DEVICE_TxCut(USB_DEVICE_IRP_LOCAL* irp) {
    if (irp->status != USB_DEVICE_IRP_STATUS_ABORTED ||
        (irp->nPendingBytes == 0U && (irp->flags & USB_DEVICE_IRP_FLAG_SEND_ZLP) == 0U)) {
        return false;
    }
    irp->nPendingBytes = 0U;
    irp->flags &= static_cast<uint8_t>(~USB_DEVICE_IRP_FLAG_SEND_ZLP);
    return true;
}

// Takes the head request out of its queue and runs its callback.
static void DRV_USBFSV1_DEVICE_IRPRetire(DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* endpointObj,
                                         USB_DEVICE_IRP_LOCAL* irp) {
    endpointObj->irpQueue = irp->next;
    if (irp->next != nullptr) {
        irp->next->previous = nullptr;
    }
    if (irp->callback != nullptr) {
        irp->callback(reinterpret_cast<USB_DEVICE_IRP*>(irp));
    }
}

static void DRV_USBFSV1_DEVICE_EventSend(DRV_USBFSV1_OBJ* drvObj, DRV_USB_EVENT event) {
    const DRV_USB_EVENT_CALLBACK callback = drvObj->pEventCallBack;
    if (callback != nullptr) {
        callback(drvObj->hClientArg, event, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// The guard against the driver's own interrupt, taken only outside it.

struct DRV_USBFSV1_DEVICE_GUARD {
    bool entered;
    bool lineWasEnabled[4];
};

static void DRV_USBFSV1_DEVICE_LinesMask(const DRV_USBFSV1_OBJ* drvObj,
                                         DRV_USBFSV1_DEVICE_GUARD* guard) {
    guard->lineWasEnabled[0] =
        SYS_INT_SourceDisable(static_cast<INT_SOURCE>(drvObj->interruptSource));
    guard->lineWasEnabled[1] =
        SYS_INT_SourceDisable(static_cast<INT_SOURCE>(drvObj->interruptSource1));
    guard->lineWasEnabled[2] =
        SYS_INT_SourceDisable(static_cast<INT_SOURCE>(drvObj->interruptSource2));
    guard->lineWasEnabled[3] =
        SYS_INT_SourceDisable(static_cast<INT_SOURCE>(drvObj->interruptSource3));
}

// Re-enables exactly the lines that were enabled before the mask.
static void DRV_USBFSV1_DEVICE_LinesRestore(const DRV_USBFSV1_OBJ* drvObj,
                                            const DRV_USBFSV1_DEVICE_GUARD* guard) {
    const uint8_t lines[4] = {drvObj->interruptSource, drvObj->interruptSource1,
                              drvObj->interruptSource2, drvObj->interruptSource3};
    for (uint32_t i = 0U; i < 4U; i++) {
        if (guard->lineWasEnabled[i]) {
            NVIC_EnableIRQ(static_cast<IRQn_Type>(lines[i]));
        }
    }
}

// Outside the interrupt: the lock byte, tried once, then the four lines masked. False when the
// lock is taken; nothing has changed then.
static bool DRV_USBFSV1_DEVICE_GuardEnter(DRV_USBFSV1_OBJ* drvObj,
                                          DRV_USBFSV1_DEVICE_GUARD* guard) {
    guard->entered = !drvObj->isInInterruptContext;
    if (!guard->entered) {
        return true;
    }
    if (OSAL_MUTEX_Lock(&drvObj->mutexID, DRV_USBFSV1_DEVICE_LOCK_WAIT_FOREVER) !=
        OSAL_RESULT_TRUE) {
        return false;
    }
    DRV_USBFSV1_DEVICE_LinesMask(drvObj, guard);
    return true;
}

static void DRV_USBFSV1_DEVICE_GuardLeave(DRV_USBFSV1_OBJ* drvObj,
                                          const DRV_USBFSV1_DEVICE_GUARD* guard) {
    if (guard->entered) {
        DRV_USBFSV1_DEVICE_LinesRestore(drvObj, guard);
        (void)OSAL_MUTEX_Unlock(&drvObj->mutexID);
    }
}

// The checks of stall, stall clear and cancel-all in their order (endpoint number, handle),
// then the guard.
static USB_ERROR DRV_USBFSV1_DEVICE_EndpointGuardEnter(DRV_HANDLE handle, uint8_t epNumber,
                                                       DRV_USBFSV1_DEVICE_GUARD* guard) {
    if (epNumber >= DRV_USBFSV1_ENDPOINTS_NUMBER) {
        return USB_ERROR_DEVICE_ENDPOINT_INVALID;
    }
    if (handle == DRV_HANDLE_INVALID) {
        return USB_ERROR_PARAMETER_INVALID;
    }
    if (!DRV_USBFSV1_DEVICE_GuardEnter(DRV_USBFSV1_DEVICE_Object(handle), guard)) {
        return USB_ERROR_OSAL_FUNCTION;
    }
    return USB_ERROR_NONE;
}

// ---------------------------------------------------------------------------------------------
// Initialisation and bus operations

void _DRV_USBFSV1_DEVICE_Initialize(DRV_USBFSV1_OBJ* drvObj, SYS_MODULE_INDEX index) {
    drvObj->deviceEndpointObj[0] = &gDrvUSBEndpointObjects[index][0][0];
    drvObj->deviceEndpointObj[1] = &gDrvUSBEndpointObjects[index][1][0];
    drvObj->isAttached = false;
    drvObj->isSuspended = false;
}

void DRV_USBFSV1_DEVICE_Attach(DRV_HANDLE handle) {
    if (handle == DRV_HANDLE_INVALID) {
        return;
    }
    DRV_USBFSV1_OBJ* const drvObj = DRV_USBFSV1_DEVICE_Object(handle);
    usb_device_registers_t* const usb = DRV_USBFSV1_DEVICE_Regs(drvObj);
    drvObj->isAttached = true;
    // Flags raised before attach (a bus reset seen meanwhile) are dropped.
    usb->USB_INTFLAG = USB_DEVICE_INTFLAG_Msk;
    usb->USB_INTENSET = USB_DEVICE_INTFLAG_SUSPEND_Msk | USB_DEVICE_INTFLAG_SOF_Msk |
                        USB_DEVICE_INTFLAG_EORST_Msk | USB_DEVICE_INTFLAG_WAKEUP_Msk |
                        USB_DEVICE_INTFLAG_EORSM_Msk;
    usb->USB_CTRLB &= static_cast<uint16_t>(~USB_DEVICE_CTRLB_DETACH_Msk);
}

void DRV_USBFSV1_DEVICE_Detach(DRV_HANDLE handle) {
    if (handle == DRV_HANDLE_INVALID) {
        return;
    }
    DRV_USBFSV1_OBJ* const drvObj = DRV_USBFSV1_DEVICE_Object(handle);
    drvObj->isAttached = false;
    DRV_USBFSV1_DEVICE_Regs(drvObj)->USB_CTRLB |= USB_DEVICE_CTRLB_DETACH_Msk;
}

void DRV_USBFSV1_DEVICE_AddressSet(DRV_HANDLE handle, uint8_t address) {
    if (handle == DRV_HANDLE_INVALID) {
        return;
    }
    // Address and address enable in one write.
    DRV_USBFSV1_DEVICE_Regs(DRV_USBFSV1_DEVICE_Object(handle))->USB_DADD =
        static_cast<uint8_t>(address | USB_DEVICE_DADD_ADDEN_Msk);
}

USB_SPEED DRV_USBFSV1_DEVICE_CurrentSpeedGet(DRV_HANDLE handle) {
    if (handle == DRV_HANDLE_INVALID) {
        return USB_SPEED_ERROR;
    }
    return DRV_USBFSV1_DEVICE_Object(handle)->deviceSpeed;
}

uint16_t DRV_USBFSV1_DEVICE_SOFNumberGet(DRV_HANDLE handle) {
    if (handle == DRV_HANDLE_INVALID) {
        return 0U;
    }
    const uint16_t fnum = DRV_USBFSV1_DEVICE_Regs(DRV_USBFSV1_DEVICE_Object(handle))->USB_FNUM;
    return static_cast<uint16_t>((fnum & USB_DEVICE_FNUM_FNUM_Msk) >> USB_DEVICE_FNUM_FNUM_Pos);
}

// The driver never signals resume to the host.
void DRV_USBFSV1_DEVICE_RemoteWakeupStart(DRV_HANDLE handle) {
    (void)handle;
}

void DRV_USBFSV1_DEVICE_RemoteWakeupStop(DRV_HANDLE handle) {
    (void)handle;
}

// ---------------------------------------------------------------------------------------------
// Endpoints

void _DRV_USBFSV1_DEVICE_EndpointObjectEnable(DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* endpointObject,
                                              uint16_t endpointSize,
                                              USB_TRANSFER_TYPE endpointType) {
    endpointObject->irpQueue = nullptr;
    endpointObject->maxPacketSize = endpointSize;
    endpointObject->endpointType = endpointType;
    endpointObject->endpointState |= DRV_USBFSV1_DEVICE_ENDPOINT_STATE_ENABLED;
}

// Sets the packet-size code of a bank (8 << code bytes, code 7 being 1023) and clears the
// automatic zero-length packet: the driver sends those itself.
static void DRV_USBFSV1_DEVICE_BankSizeSet(usb_device_desc_bank_registers_t* bank,
                                           uint32_t sizeCode) {
    bank->USB_PCKSIZE = (bank->USB_PCKSIZE & ~USB_DEVICE_PCKSIZE_SIZE_Msk) |
                        (sizeCode << USB_DEVICE_PCKSIZE_SIZE_Pos);
    bank->USB_PCKSIZE &= ~USB_DEVICE_PCKSIZE_AUTO_ZLP_Msk;
}

USB_ERROR DRV_USBFSV1_DEVICE_EndpointEnable(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection,
                                            USB_TRANSFER_TYPE endpointType, uint16_t endpointSize) {
    const uint8_t epNumber = DRV_USBFSV1_DEVICE_Number(endpointAndDirection);
    const uint8_t direction = DRV_USBFSV1_DEVICE_Direction(endpointAndDirection);
    if (epNumber >= DRV_USBFSV1_ENDPOINTS_NUMBER) {
        return USB_ERROR_DEVICE_ENDPOINT_INVALID;
    }
    if (endpointSize < 8U || endpointSize > 1024U) {
        return USB_ERROR_DEVICE_ENDPOINT_INVALID;
    }
    if (handle == DRV_HANDLE_INVALID) {
        return USB_ERROR_PARAMETER_INVALID;
    }
    // The control sequence serves endpoint 0 and its two 64-byte buffers only.
    if (endpointType == USB_TRANSFER_TYPE_CONTROL &&
        (epNumber != 0U || endpointSize > DRV_USBFSV1_EP0_BUFFER_SIZE)) {
        return USB_ERROR_DEVICE_ENDPOINT_INVALID;
    }

    uint32_t sizeCode = 0U;
    while ((8UL << sizeCode) < endpointSize) {
        sizeCode++;
    }

    DRV_USBFSV1_OBJ* const drvObj = DRV_USBFSV1_DEVICE_Object(handle);
    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[epNumber];
    usb_descriptor_device_registers_t* const desc = &drvObj->endpointDescriptorTable[epNumber];
    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const pair = drvObj->deviceEndpointObj[epNumber];

    if (endpointType == USB_TRANSFER_TYPE_CONTROL) {
        _DRV_USBFSV1_DEVICE_EndpointObjectEnable(&pair[DRV_USBFSV1_DEVICE_DIRECTION_OUT],
                                                 endpointSize, USB_TRANSFER_TYPE_CONTROL);
        _DRV_USBFSV1_DEVICE_EndpointObjectEnable(&pair[DRV_USBFSV1_DEVICE_DIRECTION_IN],
                                                 endpointSize, USB_TRANSFER_TYPE_CONTROL);
        epRegs->USB_EPCFG = 0x00U;
        epRegs->USB_EPCFG = gDrvUSBFSV1DeviceEndpointTypeMap[USB_TRANSFER_TYPE_CONTROL][0] |
                            gDrvUSBFSV1DeviceEndpointTypeMap[USB_TRANSFER_TYPE_CONTROL][1];
        usb_device_desc_bank_registers_t* const bank0 = &desc->DEVICE_DESC_BANK[0];
        usb_device_desc_bank_registers_t* const bank1 = &desc->DEVICE_DESC_BANK[1];
        bank0->USB_PCKSIZE &= ~USB_DEVICE_PCKSIZE_SIZE_Msk;
        bank1->USB_PCKSIZE &= ~USB_DEVICE_PCKSIZE_SIZE_Msk;
        bank0->USB_PCKSIZE |= sizeCode << USB_DEVICE_PCKSIZE_SIZE_Pos;
        bank1->USB_PCKSIZE |= sizeCode << USB_DEVICE_PCKSIZE_SIZE_Pos;
        bank0->USB_ADDR =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(drvObj->endpoint0BufferPtr[0]));
        bank1->USB_ADDR =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(drvObj->endpoint0BufferPtr[1]));
        bank0->USB_PCKSIZE &= ~USB_DEVICE_PCKSIZE_AUTO_ZLP_Msk;
        bank1->USB_PCKSIZE &= ~USB_DEVICE_PCKSIZE_AUTO_ZLP_Msk;
        epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_RXSTP_Msk | USB_DEVICE_EPINTFLAG_TRCPT1_Msk |
                                 USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
        return USB_ERROR_NONE;
    }

    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const endpointObj = &pair[direction];
    _DRV_USBFSV1_DEVICE_EndpointObjectEnable(endpointObj, endpointSize, endpointType);
    // A host starts every endpoint of a configuration at DATA0 and not halted.
    endpointObj->endpointState &= static_cast<uint8_t>(~DRV_USBFSV1_DEVICE_ENDPOINT_STATE_STALLED);
    if (direction == DRV_USBFSV1_DEVICE_DIRECTION_IN) {
        epRegs->USB_EPCFG &= static_cast<uint8_t>(~USB_DEVICE_EPCFG_EPTYPE1_Msk);
        epRegs->USB_EPCFG |= gDrvUSBFSV1DeviceEndpointTypeMap[endpointType][1];
        epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        // Nothing to send: the host's IN transactions are answered with NAK.
        epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK1RDY_Msk;
        epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_STALLRQ1_Msk | USB_DEVICE_EPSTATUS_DTGLIN_Msk;
    } else {
        epRegs->USB_EPCFG &= static_cast<uint8_t>(~USB_DEVICE_EPCFG_EPTYPE0_Msk);
        epRegs->USB_EPCFG |= gDrvUSBFSV1DeviceEndpointTypeMap[endpointType][0];
        epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
        // Bank 0 marked full: OUT packets are answered with NAK until a request is submitted.
        epRegs->USB_EPSTATUSSET = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
        epRegs->USB_EPSTATUSCLR =
            USB_DEVICE_EPSTATUS_STALLRQ0_Msk | USB_DEVICE_EPSTATUS_DTGLOUT_Msk;
    }
    DRV_USBFSV1_DEVICE_BankSizeSet(&desc->DEVICE_DESC_BANK[direction], sizeCode);
    return USB_ERROR_NONE;
}

USB_ERROR DRV_USBFSV1_DEVICE_EndpointDisable(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection) {
    const uint8_t epNumber = DRV_USBFSV1_DEVICE_Number(endpointAndDirection);
    if (epNumber >= DRV_USBFSV1_ENDPOINTS_NUMBER &&
        endpointAndDirection != DRV_USBFSV1_ALL_ENDPOINTS_ADDRESS) {
        return USB_ERROR_DEVICE_ENDPOINT_INVALID;
    }
    if (handle == DRV_HANDLE_INVALID) {
        return USB_ERROR_PARAMETER_INVALID;
    }
    DRV_USBFSV1_OBJ* const drvObj = DRV_USBFSV1_DEVICE_Object(handle);
    usb_device_registers_t* const usb = DRV_USBFSV1_DEVICE_Regs(drvObj);

    // Only the lines are masked here, so disable never fails on the lock.
    DRV_USBFSV1_DEVICE_GUARD guard;
    guard.entered = !drvObj->isInInterruptContext;
    if (guard.entered) {
        DRV_USBFSV1_DEVICE_LinesMask(drvObj, &guard);
    }

    const uint8_t enabledOff = static_cast<uint8_t>(~DRV_USBFSV1_DEVICE_ENDPOINT_STATE_ENABLED);
    if (endpointAndDirection == DRV_USBFSV1_ALL_ENDPOINTS_ADDRESS) {
        usb->DEVICE_ENDPOINT[0].USB_EPINTENCLR = USB_DEVICE_EPINTFLAG_RXSTP_Msk;
        for (uint32_t n = 0U; n < DRV_USBFSV1_ENDPOINTS_NUMBER; n++) {
            usb->DEVICE_ENDPOINT[n].USB_EPCFG = 0x00U;
            usb->DEVICE_ENDPOINT[n].USB_EPINTENCLR =
                USB_DEVICE_EPINTFLAG_TRCPT0_Msk | USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
            drvObj->deviceEndpointObj[n][DRV_USBFSV1_DEVICE_DIRECTION_OUT].endpointState &=
                enabledOff;
            drvObj->deviceEndpointObj[n][DRV_USBFSV1_DEVICE_DIRECTION_IN].endpointState &=
                enabledOff;
        }
    } else if (epNumber == 0U) {
        usb->DEVICE_ENDPOINT[0].USB_EPINTENCLR = USB_DEVICE_EPINTFLAG_RXSTP_Msk |
                                                 USB_DEVICE_EPINTFLAG_TRCPT1_Msk |
                                                 USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
        usb->DEVICE_ENDPOINT[0].USB_EPCFG = 0x00U;
        drvObj->deviceEndpointObj[0][DRV_USBFSV1_DEVICE_DIRECTION_OUT].endpointState &= enabledOff;
        drvObj->deviceEndpointObj[0][DRV_USBFSV1_DEVICE_DIRECTION_IN].endpointState &= enabledOff;
    } else if (DRV_USBFSV1_DEVICE_Direction(endpointAndDirection) ==
               DRV_USBFSV1_DEVICE_DIRECTION_OUT) {
        usb->DEVICE_ENDPOINT[epNumber].USB_EPCFG &=
            static_cast<uint8_t>(~USB_DEVICE_EPCFG_EPTYPE0_Msk);
        usb->DEVICE_ENDPOINT[epNumber].USB_EPINTENCLR = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
        drvObj->deviceEndpointObj[epNumber][DRV_USBFSV1_DEVICE_DIRECTION_OUT].endpointState &=
            enabledOff;
    } else {
        usb->DEVICE_ENDPOINT[epNumber].USB_EPCFG &=
            static_cast<uint8_t>(~USB_DEVICE_EPCFG_EPTYPE1_Msk);
        usb->DEVICE_ENDPOINT[epNumber].USB_EPINTENCLR = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        drvObj->deviceEndpointObj[epNumber][DRV_USBFSV1_DEVICE_DIRECTION_IN].endpointState &=
            enabledOff;
    }

    if (guard.entered) {
        DRV_USBFSV1_DEVICE_LinesRestore(drvObj, &guard);
    }
    return USB_ERROR_NONE;
}

// After the OUT queue of a data endpoint has been emptied, bank 0 is marked busy, so that a
// packet arriving later is answered with NAK instead of landing in the buffer of a request
// that its client owns again; the next submission points bank 0 at its own buffer.
static void DRV_USBFSV1_DEVICE_RxBankHold(DRV_USBFSV1_OBJ* drvObj, uint8_t epNumber) {
    if (epNumber != 0U) {
        DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[epNumber].USB_EPSTATUSSET =
            USB_DEVICE_EPSTATUS_BK0RDY_Msk;
    }
}

// Aborts the queue of one endpoint direction with a halt and marks it stalled.
static void DRV_USBFSV1_DEVICE_HaltSet(DRV_USBFSV1_OBJ* drvObj, uint8_t epNumber,
                                       uint8_t direction) {
    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const endpointObj =
        &drvObj->deviceEndpointObj[epNumber][direction];
    _DRV_USBFSV1_DEVICE_IRPQueueFlush(endpointObj, USB_DEVICE_IRP_STATUS_ABORTED_ENDPOINT_HALT);
    endpointObj->endpointState |= DRV_USBFSV1_DEVICE_ENDPOINT_STATE_STALLED;
}

static bool DRV_USBFSV1_DEVICE_EP0SetupWaiting(const usb_device_endpoint_registers_t* epRegs);

USB_ERROR DRV_USBFSV1_DEVICE_EndpointStall(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection) {
    const uint8_t epNumber = DRV_USBFSV1_DEVICE_Number(endpointAndDirection);
    const uint8_t direction = DRV_USBFSV1_DEVICE_Direction(endpointAndDirection);
    DRV_USBFSV1_DEVICE_GUARD guard;
    const USB_ERROR refused = DRV_USBFSV1_DEVICE_EndpointGuardEnter(handle, epNumber, &guard);
    if (refused != USB_ERROR_NONE) {
        return refused;
    }
    DRV_USBFSV1_OBJ* const drvObj = DRV_USBFSV1_DEVICE_Object(handle);

    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[epNumber];
    if (epNumber == 0U) {
        if (DRV_USBFSV1_DEVICE_EP0SetupWaiting(epRegs)) {
            // The request refused here was ended by a new setup packet; the controller has
            // dropped the stall for that one, and it must not be stalled in its place.
            DRV_USBFSV1_DEVICE_GuardLeave(drvObj, &guard);
            return USB_ERROR_NONE;
        }
        // Both directions of the control endpoint are always stalled together.
        epRegs->USB_EPSTATUSSET = USB_DEVICE_EPSTATUS_STALLRQ1_Msk;
        epRegs->USB_EPSTATUSSET = USB_DEVICE_EPSTATUS_STALLRQ0_Msk;
        if (DRV_USBFSV1_DEVICE_EP0SetupWaiting(epRegs)) {
            // The setup packet came in while the stall was being set: withdrawn at once, as
            // an IN packet is.
            epRegs->USB_EPSTATUSCLR =
                USB_DEVICE_EPSTATUS_STALLRQ1_Msk | USB_DEVICE_EPSTATUS_STALLRQ0_Msk;
            DRV_USBFSV1_DEVICE_GuardLeave(drvObj, &guard);
            return USB_ERROR_NONE;
        }
        DRV_USBFSV1_DEVICE_HaltSet(drvObj, 0U, DRV_USBFSV1_DEVICE_DIRECTION_OUT);
        DRV_USBFSV1_DEVICE_HaltSet(drvObj, 0U, DRV_USBFSV1_DEVICE_DIRECTION_IN);
    } else {
        epRegs->USB_EPSTATUSSET = (direction == DRV_USBFSV1_DEVICE_DIRECTION_IN)
                                      ? USB_DEVICE_EPSTATUS_STALLRQ1_Msk
                                      : USB_DEVICE_EPSTATUS_STALLRQ0_Msk;
        DRV_USBFSV1_DEVICE_HaltSet(drvObj, epNumber, direction);
        if (direction == DRV_USBFSV1_DEVICE_DIRECTION_OUT) {
            DRV_USBFSV1_DEVICE_RxBankHold(drvObj, epNumber);
        }
    }

    DRV_USBFSV1_DEVICE_GuardLeave(drvObj, &guard);
    return USB_ERROR_NONE;
}

// Clears the stalled bit of one endpoint direction and ends its queue as terminated by the host.
static void DRV_USBFSV1_DEVICE_HaltClear(DRV_USBFSV1_OBJ* drvObj, uint8_t epNumber,
                                         uint8_t direction) {
    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const endpointObj =
        &drvObj->deviceEndpointObj[epNumber][direction];
    endpointObj->endpointState &= static_cast<uint8_t>(~DRV_USBFSV1_DEVICE_ENDPOINT_STATE_STALLED);
    _DRV_USBFSV1_DEVICE_IRPQueueFlush(endpointObj, USB_DEVICE_IRP_STATUS_TERMINATED_BY_HOST);
}

USB_ERROR DRV_USBFSV1_DEVICE_EndpointStallClear(DRV_HANDLE handle,
                                                USB_ENDPOINT endpointAndDirection) {
    const uint8_t epNumber = DRV_USBFSV1_DEVICE_Number(endpointAndDirection);
    const uint8_t direction = DRV_USBFSV1_DEVICE_Direction(endpointAndDirection);
    DRV_USBFSV1_DEVICE_GUARD guard;
    const USB_ERROR refused = DRV_USBFSV1_DEVICE_EndpointGuardEnter(handle, epNumber, &guard);
    if (refused != USB_ERROR_NONE) {
        return refused;
    }
    DRV_USBFSV1_OBJ* const drvObj = DRV_USBFSV1_DEVICE_Object(handle);

    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[epNumber];
    // The stall-sent flags are acknowledged one bit per write: other pending flags stay.
    if (epNumber == 0U) {
        epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_STALLRQ0_Msk;
        epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_STALLRQ1_Msk;
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_STALL1_Msk;
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_STALL0_Msk;
        // The control endpoint's toggles stay as the setup packet set them: this runs inside
        // the CLEAR_FEATURE transfer, whose status stage must still go out as DATA1.
        DRV_USBFSV1_DEVICE_HaltClear(drvObj, 0U, DRV_USBFSV1_DEVICE_DIRECTION_OUT);
        DRV_USBFSV1_DEVICE_HaltClear(drvObj, 0U, DRV_USBFSV1_DEVICE_DIRECTION_IN);
    } else {
        DRV_USBFSV1_DEVICE_HaltClear(drvObj, epNumber, direction);
        if (direction == DRV_USBFSV1_DEVICE_DIRECTION_IN) {
            epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_STALLRQ1_Msk;
            epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_STALL1_Msk;
            epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_DTGLIN_Msk;
        } else {
            DRV_USBFSV1_DEVICE_RxBankHold(drvObj, epNumber);
            epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_STALLRQ0_Msk;
            epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_STALL0_Msk;
            epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_DTGLOUT_Msk;
        }
    }

    DRV_USBFSV1_DEVICE_GuardLeave(drvObj, &guard);
    return USB_ERROR_NONE;
}

bool DRV_USBFSV1_DEVICE_EndpointIsEnabled(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection) {
    const uint8_t epNumber = DRV_USBFSV1_DEVICE_Number(endpointAndDirection);
    if (epNumber >= DRV_USBFSV1_ENDPOINTS_NUMBER || handle == DRV_HANDLE_INVALID) {
        return false;
    }
    const DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const endpointObj =
        &DRV_USBFSV1_DEVICE_Object(handle)
             ->deviceEndpointObj[epNumber][DRV_USBFSV1_DEVICE_Direction(endpointAndDirection)];
    return (endpointObj->endpointState & DRV_USBFSV1_DEVICE_ENDPOINT_STATE_ENABLED) != 0U;
}

bool DRV_USBFSV1_DEVICE_EndpointIsStalled(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection) {
    const uint8_t epNumber = DRV_USBFSV1_DEVICE_Number(endpointAndDirection);
    if (handle == DRV_HANDLE_INVALID || epNumber >= DRV_USBFSV1_ENDPOINTS_NUMBER) {
        return false;
    }
    const DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const endpointObj =
        &DRV_USBFSV1_DEVICE_Object(handle)
             ->deviceEndpointObj[epNumber][DRV_USBFSV1_DEVICE_Direction(endpointAndDirection)];
    return (endpointObj->endpointState & DRV_USBFSV1_DEVICE_ENDPOINT_STATE_STALLED) != 0U;
}

// ---------------------------------------------------------------------------------------------
// Transfer requests

void _DRV_USBFSV1_DEVICE_IRPQueueFlush(DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* endpointObject,
                                       USB_DEVICE_IRP_STATUS status) {
    if (endpointObject == nullptr) {
        return;
    }
    // Each request leaves the queue before its callback runs, so that one submitted again from
    // its own callback is queued behind the rest instead of behind itself. The queue is read
    // again after every callback: a request that a callback appended is flushed too.
    USB_DEVICE_IRP_LOCAL* irp = endpointObject->irpQueue;
    while (irp != nullptr) {
        endpointObject->irpQueue = irp->next;
        if (irp->next != nullptr) {
            irp->next->previous = nullptr;
        }
        irp->next = nullptr;
        irp->status = status;
        if (irp->callback != nullptr) {
            irp->callback(reinterpret_cast<USB_DEVICE_IRP*>(irp));
        }
        irp = endpointObject->irpQueue;
    }
    endpointObject->irpQueue = nullptr;
}

// The control stage that a setup packet opens, by its wLength and direction.
static void DRV_USBFSV1_DEVICE_EP0SetupStage(DRV_USBFSV1_OBJ* drvObj, const uint8_t* setup) {
    const uint16_t wLength = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
    if (wLength == 0U) {
        drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_STATUS_IRP_FROM_CLIENT;
    } else if ((setup[0] & 0x80U) != 0U) {
        drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_DATA_IRP_FROM_CLIENT;
    } else {
        drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_EXPECTING_RX_DATA_STAGE_FROM_HOST;
    }
}

// A setup packet has come in since the one being answered: the host has given up the transfer
// that an endpoint-0 IN packet made now would belong to. Armed, such a packet would answer the
// new transfer's first IN (a status packet taken so would even complete a SET_ADDRESS the host
// abandoned).
static bool DRV_USBFSV1_DEVICE_EP0SetupWaiting(const usb_device_endpoint_registers_t* epRegs) {
    return (epRegs->USB_EPINTFLAG & USB_DEVICE_EPINTFLAG_RXSTP_Msk) != 0U;
}

// Arms endpoint 0's IN bank, unless a setup packet came in while the packet was being made:
// copying it takes longer than the host needs to send that setup packet and its first IN
// token, so the flag is looked at right before the arm. One that lands between that look and
// the arm (the controller clears the bank only for a setup packet that comes after) is caught
// by the look after it, and the bank withdrawn a few cycles later, long before an IN token
// can follow it.
static void DRV_USBFSV1_DEVICE_EP0TxArm(usb_device_endpoint_registers_t* epRegs) {
    if (DRV_USBFSV1_DEVICE_EP0SetupWaiting(epRegs)) {
        return;
    }
    epRegs->USB_EPSTATUSSET = USB_DEVICE_EPSTATUS_BK1RDY_Msk;
    if (DRV_USBFSV1_DEVICE_EP0SetupWaiting(epRegs)) {
        epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK1RDY_Msk;
    }
}

// Copies the next IN packet of an endpoint-0 request into bank 1's buffer.
static void DRV_USBFSV1_DEVICE_EP0TxPacketSet(DRV_USBFSV1_OBJ* drvObj,
                                              const DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* endpointObj,
                                              USB_DEVICE_IRP_LOCAL* irp) {
    const uint32_t count = DRV_USBFSV1_DEVICE_Min(irp->nPendingBytes, endpointObj->maxPacketSize);
    DRV_USBFSV1_DEVICE_Copy(drvObj->endpoint0BufferPtr[1],
                            irp->data + (irp->size - irp->nPendingBytes), count);
    irp->nPendingBytes -= count;
    DRV_USBFSV1_DEVICE_ByteCountSet(&drvObj->endpointDescriptorTable[0].DEVICE_DESC_BANK[1], count);
}

// Points bank 1 of a data endpoint at the next IN packet of a request, straight in its buffer.
static void DRV_USBFSV1_DEVICE_TxPacketSet(usb_device_desc_bank_registers_t* bank,
                                           const DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* endpointObj,
                                           USB_DEVICE_IRP_LOCAL* irp) {
    const uint32_t count = DRV_USBFSV1_DEVICE_Min(irp->nPendingBytes, endpointObj->maxPacketSize);
    bank->USB_ADDR = static_cast<uint32_t>(
        reinterpret_cast<uintptr_t>(irp->data + (irp->size - irp->nPendingBytes)));
    irp->nPendingBytes -= count;
    DRV_USBFSV1_DEVICE_ByteCountSet(bank, count);
}

static void DRV_USBFSV1_DEVICE_BankAddressSet(usb_device_desc_bank_registers_t* bank,
                                              const uint8_t* address) {
    bank->USB_ADDR = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// A receive request at the head of the empty endpoint-0 OUT queue finishes the host's stage
// that came before it.
static void DRV_USBFSV1_DEVICE_EP0RxStart(DRV_USBFSV1_OBJ* drvObj,
                                          DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* endpointObj,
                                          USB_DEVICE_IRP_LOCAL* irp) {
    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[0];
    switch (drvObj->endpoint0State) {
        case DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_SETUP_IRP_FROM_CLIENT:
            // The flag before the copy, as when the packet is taken at once.
            epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_RXSTP_Msk;
            DRV_USBFSV1_DEVICE_Copy(irp->data, drvObj->endpoint0BufferPtr[0], 8U);
            epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
            epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_RXSTP_Msk;
            DRV_USBFSV1_DEVICE_EP0SetupStage(drvObj, irp->data);
            irp->status = USB_DEVICE_IRP_STATUS_SETUP;
            DRV_USBFSV1_DEVICE_IRPRetire(endpointObj, irp);
            break;
        case DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_RX_DATA_IRP_FROM_CLIENT: {
            const uint32_t count = DRV_USBFSV1_DEVICE_Min(
                DRV_USBFSV1_DEVICE_RxCount(&drvObj->endpointDescriptorTable[0].DEVICE_DESC_BANK[0],
                                           endpointObj->maxPacketSize),
                DRV_USBFSV1_DEVICE_RxRoom(irp));
            DRV_USBFSV1_DEVICE_Copy(irp->data + irp->nPendingBytes, drvObj->endpoint0BufferPtr[0],
                                    count);
            irp->nPendingBytes += count;
            const bool full = irp->nPendingBytes >= irp->size;
            epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
            epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
            epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
            if (full || count < endpointObj->maxPacketSize) {
                drvObj->endpoint0State =
                    DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_STATUS_IRP_FROM_CLIENT;
                DRV_USBFSV1_DEVICE_RxEnd(irp, full ? USB_DEVICE_IRP_STATUS_COMPLETED
                                                   : USB_DEVICE_IRP_STATUS_COMPLETED_SHORT);
                DRV_USBFSV1_DEVICE_IRPRetire(endpointObj, irp);
            }
            break;
        }
        case DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_RX_STATUS_IRP_FROM_CLIENT:
            drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_EXPECTING_SETUP_FROM_HOST;
            irp->status = USB_DEVICE_IRP_STATUS_COMPLETED;
            irp->size = 0U;
            epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
            epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
            epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
            DRV_USBFSV1_DEVICE_IRPRetire(endpointObj, irp);
            break;
        default:
            // Waits at the head for the interrupt.
            break;
    }
}

// A transmit request at the head of the empty endpoint-0 IN queue.
static void DRV_USBFSV1_DEVICE_EP0TxStart(DRV_USBFSV1_OBJ* drvObj,
                                          const DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* endpointObj,
                                          USB_DEVICE_IRP_LOCAL* irp) {
    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[0];
    if (DRV_USBFSV1_DEVICE_EP0SetupWaiting(epRegs)) {
        // It waits unarmed until the new setup packet's handling cancels it.
        return;
    }
    if (drvObj->endpoint0State ==
        DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_DATA_IRP_FROM_CLIENT) {
        DRV_USBFSV1_DEVICE_EP0TxPacketSet(drvObj, endpointObj, irp);
        drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_TX_DATA_STAGE_IN_PROGRESS;
    } else if (drvObj->endpoint0State ==
               DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_STATUS_IRP_FROM_CLIENT) {
        // The status stage: a zero-length packet whatever the request's size.
        drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_STATUS_COMPLETE;
        DRV_USBFSV1_DEVICE_ByteCountSet(&drvObj->endpointDescriptorTable[0].DEVICE_DESC_BANK[1],
                                        0U);
    } else {
        return;
    }
    epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
    epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
    DRV_USBFSV1_DEVICE_EP0TxArm(epRegs);
}

// A receive request at the head of an empty OUT queue of a data endpoint. The controller
// writes straight into the buffer that bank 0 points at; bank 0 is freed only while it points
// into the head request's buffer at its next free byte.
static void DRV_USBFSV1_DEVICE_RxStart(DRV_USBFSV1_OBJ* drvObj, uint8_t epNumber,
                                       DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* endpointObj,
                                       USB_DEVICE_IRP_LOCAL* irp) {
    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[epNumber];
    usb_device_desc_bank_registers_t* const bank0 =
        &drvObj->endpointDescriptorTable[epNumber].DEVICE_DESC_BANK[0];
    if ((epRegs->USB_EPINTFLAG & USB_DEVICE_EPINTFLAG_TRCPT0_Msk) != 0U) {
        // A packet arrived while no request was queued.
        const uint32_t count =
            DRV_USBFSV1_DEVICE_Min(DRV_USBFSV1_DEVICE_RxCount(bank0, endpointObj->maxPacketSize),
                                   DRV_USBFSV1_DEVICE_RxRoom(irp));
        DRV_USBFSV1_DEVICE_Copy(
            irp->data, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(bank0->USB_ADDR)),
            count);
        irp->nPendingBytes += count;
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
        epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
        if (count < endpointObj->maxPacketSize || irp->nPendingBytes >= irp->size) {
            // Bank 0 stays busy; the next submission points it at its own buffer.
            DRV_USBFSV1_DEVICE_RxEnd(irp, (count < endpointObj->maxPacketSize)
                                              ? USB_DEVICE_IRP_STATUS_COMPLETED_SHORT
                                              : USB_DEVICE_IRP_STATUS_COMPLETED);
            DRV_USBFSV1_DEVICE_IRPRetire(endpointObj, irp);
        } else {
            DRV_USBFSV1_DEVICE_BankAddressSet(bank0, irp->data + irp->nPendingBytes);
            epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
        }
    } else if ((epRegs->USB_EPSTATUS & USB_DEVICE_EPSTATUS_BK0RDY_Msk) != 0U) {
        DRV_USBFSV1_DEVICE_BankAddressSet(bank0, irp->data);
        epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
    }
}

USB_ERROR DRV_USBFSV1_DEVICE_IRPSubmit(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection,
                                       USB_DEVICE_IRP* inputIRP) {
    const uint8_t epNumber = DRV_USBFSV1_DEVICE_Number(endpointAndDirection);
    const uint8_t direction = DRV_USBFSV1_DEVICE_Direction(endpointAndDirection);
    if (handle == DRV_HANDLE_INVALID || handle == 0U) {
        return USB_ERROR_PARAMETER_INVALID;
    }
    USB_DEVICE_IRP_LOCAL* const irp = reinterpret_cast<USB_DEVICE_IRP_LOCAL*>(inputIRP);
    if (irp->status > USB_DEVICE_IRP_STATUS_SETUP) {
        return USB_ERROR_DEVICE_IRP_IN_USE;
    }
    if (epNumber >= DRV_USBFSV1_ENDPOINTS_NUMBER) {
        return USB_ERROR_DEVICE_ENDPOINT_INVALID;
    }
    DRV_USBFSV1_OBJ* const drvObj = DRV_USBFSV1_DEVICE_Object(handle);
    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const endpointObj =
        &drvObj->deviceEndpointObj[epNumber][direction];
    if ((endpointObj->endpointState & DRV_USBFSV1_DEVICE_ENDPOINT_STATE_ENABLED) == 0U) {
        return USB_ERROR_ENDPOINT_NOT_CONFIGURED;
    }
    const bool isIn = direction == DRV_USBFSV1_DEVICE_DIRECTION_IN;
    const bool wholePackets = (irp->size % endpointObj->maxPacketSize) == 0U;
    if (!isIn && !wholePackets) {
        return USB_ERROR_PARAMETER_INVALID;
    }
    if (isIn && wholePackets && irp->size != 0U &&
        (irp->flags & USB_DEVICE_IRP_FLAG_DATA_COMPLETE) != 0U) {
        irp->flags |= USB_DEVICE_IRP_FLAG_SEND_ZLP;
    }

    DRV_USBFSV1_DEVICE_GUARD guard;
    if (!DRV_USBFSV1_DEVICE_GuardEnter(drvObj, &guard)) {
        return USB_ERROR_OSAL_FUNCTION;
    }

    irp->next = nullptr;
    irp->status = USB_DEVICE_IRP_STATUS_PENDING;
    irp->nPendingBytes = isIn ? irp->size : 0U;
    if (endpointObj->irpQueue == nullptr) {
        irp->status = USB_DEVICE_IRP_STATUS_IN_PROGRESS;
        irp->previous = nullptr;
        endpointObj->irpQueue = irp;
        if (epNumber == 0U) {
            if (isIn) {
                DRV_USBFSV1_DEVICE_EP0TxStart(drvObj, endpointObj, irp);
            } else {
                DRV_USBFSV1_DEVICE_EP0RxStart(drvObj, endpointObj, irp);
            }
        } else if (isIn) {
            usb_device_endpoint_registers_t* const epRegs =
                &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[epNumber];
            epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
            DRV_USBFSV1_DEVICE_TxPacketSet(
                &drvObj->endpointDescriptorTable[epNumber].DEVICE_DESC_BANK[1], endpointObj, irp);
            epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
            epRegs->USB_EPSTATUSSET = USB_DEVICE_EPSTATUS_BK1RDY_Msk;
        } else {
            DRV_USBFSV1_DEVICE_RxStart(drvObj, epNumber, endpointObj, irp);
        }
    } else {
        USB_DEVICE_IRP_LOCAL* tail = endpointObj->irpQueue;
        while (tail->next != nullptr) {
            tail = tail->next;
        }
        tail->next = irp;
        irp->previous = tail;
    }

    DRV_USBFSV1_DEVICE_GuardLeave(drvObj, &guard);
    return USB_ERROR_NONE;
}

USB_ERROR DRV_USBFSV1_DEVICE_IRPCancel(DRV_HANDLE handle, USB_DEVICE_IRP* irp) {
    if (handle == DRV_HANDLE_INVALID || irp == nullptr) {
        return USB_ERROR_PARAMETER_INVALID;
    }
    USB_DEVICE_IRP_LOCAL* const local = reinterpret_cast<USB_DEVICE_IRP_LOCAL*>(irp);
    const USB_DEVICE_IRP_STATUS status = local->status;
    if (status != USB_DEVICE_IRP_STATUS_SETUP && status != USB_DEVICE_IRP_STATUS_PENDING &&
        status != USB_DEVICE_IRP_STATUS_IN_PROGRESS) {
        return USB_ERROR_PARAMETER_INVALID;
    }
    DRV_USBFSV1_OBJ* const drvObj = DRV_USBFSV1_DEVICE_Object(handle);
    DRV_USBFSV1_DEVICE_GUARD guard;
    if (!DRV_USBFSV1_DEVICE_GuardEnter(drvObj, &guard)) {
        return USB_ERROR_OSAL_FUNCTION;
    }

    local->status = USB_DEVICE_IRP_STATUS_ABORTED;
    local->size = 0U;
    // Only a request queued behind the head is unlinked now; the head ends at the next
    // transaction completion on its endpoint.
    if (local->previous != nullptr) {
        local->previous->next = local->next;
        if (local->next != nullptr) {
            local->next->previous = local->previous;
        }
        local->next = nullptr;
        local->previous = nullptr;
        if (local->callback != nullptr) {
            local->callback(irp);
        }
    }

    DRV_USBFSV1_DEVICE_GuardLeave(drvObj, &guard);
    return USB_ERROR_NONE;
}

USB_ERROR DRV_USBFSV1_DEVICE_IRPCancelAll(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection) {
    const uint8_t epNumber = DRV_USBFSV1_DEVICE_Number(endpointAndDirection);
    const uint8_t direction = DRV_USBFSV1_DEVICE_Direction(endpointAndDirection);
    DRV_USBFSV1_DEVICE_GUARD guard;
    const USB_ERROR refused = DRV_USBFSV1_DEVICE_EndpointGuardEnter(handle, epNumber, &guard);
    if (refused != USB_ERROR_NONE) {
        return refused;
    }
    DRV_USBFSV1_OBJ* const drvObj = DRV_USBFSV1_DEVICE_Object(handle);
    _DRV_USBFSV1_DEVICE_IRPQueueFlush(&drvObj->deviceEndpointObj[epNumber][direction],
                                      USB_DEVICE_IRP_STATUS_ABORTED);
    if (direction == DRV_USBFSV1_DEVICE_DIRECTION_OUT) {
        DRV_USBFSV1_DEVICE_RxBankHold(drvObj, epNumber);
    }
    DRV_USBFSV1_DEVICE_GuardLeave(drvObj, &guard);
    return USB_ERROR_NONE;
}

// ---------------------------------------------------------------------------------------------
// Device interrupt

// Endpoint 0, setup packet received. The controller drops a stall on a setup packet.
static void DRV_USBFSV1_DEVICE_EP0SetupServe(DRV_USBFSV1_OBJ* drvObj) {
    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[0];
    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const pair = drvObj->deviceEndpointObj[0];
    const uint8_t stalledOff = static_cast<uint8_t>(~DRV_USBFSV1_DEVICE_ENDPOINT_STATE_STALLED);
    pair[DRV_USBFSV1_DEVICE_DIRECTION_OUT].endpointState &= stalledOff;
    pair[DRV_USBFSV1_DEVICE_DIRECTION_IN].endpointState &= stalledOff;
    // An IN packet still armed from the transfer that this setup packet ends must not answer
    // the new transfer's first IN token.
    epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK1RDY_Msk;

    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const rxObj = &pair[DRV_USBFSV1_DEVICE_DIRECTION_OUT];
    USB_DEVICE_IRP_LOCAL* const irp = rxObj->irpQueue;
    if (irp == nullptr) {
        // The packet stays in bank 0 for the next receive submission.
        drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_SETUP_IRP_FROM_CLIENT;
        epRegs->USB_EPINTENCLR = USB_DEVICE_EPINTFLAG_RXSTP_Msk;
        return;
    }
    // The flag first: a setup packet that lands while this one is taken raises it again and
    // is served next, instead of being cleared unseen.
    epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_RXSTP_Msk;
    DRV_USBFSV1_DEVICE_Copy(irp->data, drvObj->endpoint0BufferPtr[0], 8U);
    epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
    DRV_USBFSV1_DEVICE_EP0SetupStage(drvObj, irp->data);
    irp->status = USB_DEVICE_IRP_STATUS_SETUP;
    irp->size = 8U;
    DRV_USBFSV1_DEVICE_IRPRetire(rxObj, irp);
}

// Endpoint 0, IN packet sent. With a setup packet waiting, bank 0 holds that packet and is not
// freed here.
static void DRV_USBFSV1_DEVICE_EP0TxServe(DRV_USBFSV1_OBJ* drvObj, bool setupWaiting) {
    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[0];
    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const txObj =
        &drvObj->deviceEndpointObj[0][DRV_USBFSV1_DEVICE_DIRECTION_IN];
    USB_DEVICE_IRP_LOCAL* const irp = txObj->irpQueue;
    if (irp == nullptr) {
        // Its request was cancelled or flushed after the packet had been armed.
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        return;
    }
    if (drvObj->endpoint0State == DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_STATUS_COMPLETE) {
        drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_EXPECTING_SETUP_FROM_HOST;
        irp->status = USB_DEVICE_IRP_STATUS_COMPLETED;
        irp->size = 0U;
        DRV_USBFSV1_DEVICE_IRPRetire(txObj, irp);
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        return;
    }
    const bool cut = DRV_USBFSV1_DEVICE_TxCut(irp);
    if (irp->nPendingBytes == 0U && (irp->flags & USB_DEVICE_IRP_FLAG_SEND_ZLP) != 0U) {
        // The zero-length packet that ends a data stage of whole packets.
        irp->flags &= static_cast<uint8_t>(~USB_DEVICE_IRP_FLAG_SEND_ZLP);
        DRV_USBFSV1_DEVICE_ByteCountSet(&drvObj->endpointDescriptorTable[0].DEVICE_DESC_BANK[1],
                                        0U);
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        DRV_USBFSV1_DEVICE_EP0TxArm(epRegs);
    } else if (irp->nPendingBytes == 0U) {
        // The data stage is over; the host's status packet is due.
        drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_RX_STATUS_COMPLETE;
        irp->status = cut ? USB_DEVICE_IRP_STATUS_ABORTED : USB_DEVICE_IRP_STATUS_COMPLETED;
        DRV_USBFSV1_DEVICE_IRPRetire(txObj, irp);
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        if (!setupWaiting) {
            epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
        }
    } else {
        DRV_USBFSV1_DEVICE_EP0TxPacketSet(drvObj, txObj, irp);
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        DRV_USBFSV1_DEVICE_EP0TxArm(epRegs);
    }
}

// Endpoint 0, OUT packet received.
static void DRV_USBFSV1_DEVICE_EP0RxServe(DRV_USBFSV1_OBJ* drvObj) {
    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[0];
    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const rxObj =
        &drvObj->deviceEndpointObj[0][DRV_USBFSV1_DEVICE_DIRECTION_OUT];
    USB_DEVICE_IRP_LOCAL* const irp = rxObj->irpQueue;
    if (drvObj->endpoint0State == DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_RX_STATUS_COMPLETE) {
        // The host's zero-length status packet of a control read.
        if (irp == nullptr) {
            drvObj->endpoint0State =
                DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_RX_STATUS_IRP_FROM_CLIENT;
            epRegs->USB_EPINTENCLR = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
            return;
        }
        irp->status = USB_DEVICE_IRP_STATUS_COMPLETED;
        drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_EXPECTING_SETUP_FROM_HOST;
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
        epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
        irp->size = 0U;
        DRV_USBFSV1_DEVICE_IRPRetire(rxObj, irp);
        return;
    }
    if (irp == nullptr) {
        // The packet stays in bank 0 for the next receive submission.
        drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_RX_DATA_IRP_FROM_CLIENT;
        epRegs->USB_EPINTENCLR = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
        return;
    }
    // A packet of the OUT data stage; what does not fit the request is dropped.
    const uint32_t count = DRV_USBFSV1_DEVICE_Min(
        DRV_USBFSV1_DEVICE_RxCount(&drvObj->endpointDescriptorTable[0].DEVICE_DESC_BANK[0],
                                   rxObj->maxPacketSize),
        DRV_USBFSV1_DEVICE_RxRoom(irp));
    DRV_USBFSV1_DEVICE_Copy(irp->data + irp->nPendingBytes, drvObj->endpoint0BufferPtr[0], count);
    irp->nPendingBytes += count;
    if (irp->nPendingBytes < irp->size && count >= rxObj->maxPacketSize) {
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
        epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
        return;
    }
    DRV_USBFSV1_DEVICE_RxEnd(irp, (irp->nPendingBytes >= irp->size)
                                      ? USB_DEVICE_IRP_STATUS_COMPLETED
                                      : USB_DEVICE_IRP_STATUS_COMPLETED_SHORT);
    drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_STATUS_IRP_FROM_CLIENT;
    epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
    epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
    DRV_USBFSV1_DEVICE_IRPRetire(rxObj, irp);
}

// Endpoint 0, an OUT completion of the previous transfer found together with a new setup
// packet. The setup packet has overwritten bank 0, so only the host's status packet of a
// control read is still worth completing; bank 0 keeps the setup packet.
static void DRV_USBFSV1_DEVICE_EP0RxLateServe(DRV_USBFSV1_OBJ* drvObj) {
    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[0];
    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const rxObj =
        &drvObj->deviceEndpointObj[0][DRV_USBFSV1_DEVICE_DIRECTION_OUT];
    USB_DEVICE_IRP_LOCAL* const irp = rxObj->irpQueue;
    const bool statusStage =
        drvObj->endpoint0State == DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_RX_STATUS_COMPLETE;
    epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
    if (statusStage) {
        drvObj->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_EXPECTING_SETUP_FROM_HOST;
        if (irp != nullptr) {
            irp->status = USB_DEVICE_IRP_STATUS_COMPLETED;
            irp->size = 0U;
            DRV_USBFSV1_DEVICE_IRPRetire(rxObj, irp);
        }
    }
}

// A data endpoint, IN packet sent.
static void DRV_USBFSV1_DEVICE_TxServe(DRV_USBFSV1_OBJ* drvObj, uint8_t epNumber) {
    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[epNumber];
    usb_device_desc_bank_registers_t* const bank1 =
        &drvObj->endpointDescriptorTable[epNumber].DEVICE_DESC_BANK[1];
    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const txObj =
        &drvObj->deviceEndpointObj[epNumber][DRV_USBFSV1_DEVICE_DIRECTION_IN];
    USB_DEVICE_IRP_LOCAL* const irp = txObj->irpQueue;
    if (irp == nullptr) {
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        epRegs->USB_EPINTENCLR = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        return;
    }
    const bool cut = DRV_USBFSV1_DEVICE_TxCut(irp);
    if (irp->nPendingBytes == 0U && (irp->flags & USB_DEVICE_IRP_FLAG_SEND_ZLP) != 0U) {
        irp->flags &= static_cast<uint8_t>(~USB_DEVICE_IRP_FLAG_SEND_ZLP);
        DRV_USBFSV1_DEVICE_ByteCountSet(bank1, 0U);
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        epRegs->USB_EPSTATUSSET = USB_DEVICE_EPSTATUS_BK1RDY_Msk;
    } else if (irp->nPendingBytes == 0U) {
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        irp->status = cut ? USB_DEVICE_IRP_STATUS_ABORTED : USB_DEVICE_IRP_STATUS_COMPLETED;
        USB_DEVICE_IRP_LOCAL* const following = irp->next;
        DRV_USBFSV1_DEVICE_IRPRetire(txObj, irp);
        // A request that the callback submitted into the empty queue was started by its
        // submission.
        if (following != nullptr && following == txObj->irpQueue) {
            DRV_USBFSV1_DEVICE_TxPacketSet(bank1, txObj, following);
            epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
            epRegs->USB_EPSTATUSSET = USB_DEVICE_EPSTATUS_BK1RDY_Msk;
        } else if (txObj->irpQueue == nullptr) {
            epRegs->USB_EPINTENCLR = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        }
    } else {
        DRV_USBFSV1_DEVICE_TxPacketSet(bank1, txObj, irp);
        epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT1_Msk;
        epRegs->USB_EPSTATUSSET = USB_DEVICE_EPSTATUS_BK1RDY_Msk;
    }
}

// A data endpoint, OUT packet received: the controller has already written it at the head
// request's next free byte.
static void DRV_USBFSV1_DEVICE_RxServe(DRV_USBFSV1_OBJ* drvObj, uint8_t epNumber) {
    usb_device_endpoint_registers_t* const epRegs =
        &DRV_USBFSV1_DEVICE_Regs(drvObj)->DEVICE_ENDPOINT[epNumber];
    usb_device_desc_bank_registers_t* const bank0 =
        &drvObj->endpointDescriptorTable[epNumber].DEVICE_DESC_BANK[0];
    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* const rxObj =
        &drvObj->deviceEndpointObj[epNumber][DRV_USBFSV1_DEVICE_DIRECTION_OUT];
    USB_DEVICE_IRP_LOCAL* const irp = rxObj->irpQueue;
    if (irp == nullptr) {
        // Flag and bank 0 stay for the next submission, which collects the packet.
        epRegs->USB_EPINTENCLR = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
        return;
    }
    const uint32_t count = DRV_USBFSV1_DEVICE_Min(
        DRV_USBFSV1_DEVICE_RxCount(bank0, rxObj->maxPacketSize), DRV_USBFSV1_DEVICE_RxRoom(irp));
    irp->nPendingBytes += count;
    epRegs->USB_EPINTFLAG = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
    epRegs->USB_EPINTENSET = USB_DEVICE_EPINTFLAG_TRCPT0_Msk;
    if (irp->nPendingBytes < irp->size && count >= rxObj->maxPacketSize) {
        DRV_USBFSV1_DEVICE_BankAddressSet(bank0, irp->data + irp->nPendingBytes);
        epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
        return;
    }
    DRV_USBFSV1_DEVICE_RxEnd(irp, (irp->nPendingBytes >= irp->size)
                                      ? USB_DEVICE_IRP_STATUS_COMPLETED
                                      : USB_DEVICE_IRP_STATUS_COMPLETED_SHORT);
    USB_DEVICE_IRP_LOCAL* const following = irp->next;
    DRV_USBFSV1_DEVICE_IRPRetire(rxObj, irp);
    if (following != nullptr && following == rxObj->irpQueue) {
        DRV_USBFSV1_DEVICE_BankAddressSet(bank0, following->data);
        epRegs->USB_EPSTATUSCLR = USB_DEVICE_EPSTATUS_BK0RDY_Msk;
    }
    // Otherwise bank 0 stays busy until the next submission.
}

static inline bool DRV_USBFSV1_DEVICE_BusPending(const usb_device_registers_t* usb, uint16_t flag) {
    return (usb->USB_INTFLAG & flag) != 0U && (usb->USB_INTENSET & flag) != 0U;
}

static inline bool DRV_USBFSV1_DEVICE_EpPending(const usb_device_endpoint_registers_t* epRegs,
                                                uint8_t flag) {
    return (epRegs->USB_EPINTFLAG & flag) != 0U && (epRegs->USB_EPINTENSET & flag) != 0U;
}

void _DRV_USBFSV1_DEVICE_Tasks_ISR(DRV_USBFSV1_OBJ* hDriver) {
    if (!hDriver->isOpened || hDriver->pEventCallBack == nullptr) {
        return;
    }
    usb_device_registers_t* const usb = DRV_USBFSV1_DEVICE_Regs(hDriver);

    // Each served flag is acknowledged by writing its bit alone: flags raised meanwhile stay.
    if (DRV_USBFSV1_DEVICE_BusPending(usb, USB_DEVICE_INTFLAG_SOF_Msk)) {
        usb->USB_INTFLAG = USB_DEVICE_INTFLAG_SOF_Msk;
        DRV_USBFSV1_DEVICE_EventSend(hDriver, DRV_USB_EVENT_SOF_DETECT);
    }
    if (DRV_USBFSV1_DEVICE_BusPending(usb, USB_DEVICE_INTFLAG_WAKEUP_Msk)) {
        usb->USB_INTFLAG = USB_DEVICE_INTFLAG_WAKEUP_Msk;
    }
    if (DRV_USBFSV1_DEVICE_BusPending(usb, USB_DEVICE_INTFLAG_SUSPEND_Msk)) {
        usb->USB_INTFLAG = USB_DEVICE_INTFLAG_SUSPEND_Msk;
    }
    if (DRV_USBFSV1_DEVICE_BusPending(usb, USB_DEVICE_INTFLAG_RAMACER_Msk)) {
        usb->USB_INTFLAG = USB_DEVICE_INTFLAG_RAMACER_Msk;
    }
    if (DRV_USBFSV1_DEVICE_BusPending(usb, USB_DEVICE_INTFLAG_EORSM_Msk)) {
        usb->USB_INTFLAG = USB_DEVICE_INTFLAG_EORSM_Msk;
    }
    if (DRV_USBFSV1_DEVICE_BusPending(usb, USB_DEVICE_INTFLAG_EORST_Msk)) {
        hDriver->endpoint0State = DRV_USBFSV1_DEVICE_EP0_STATE_EXPECTING_SETUP_FROM_HOST;
        hDriver->deviceSpeed =
            gDrvUSBFSV1DeviceSpeedMap[(usb->USB_STATUS & USB_DEVICE_STATUS_SPEED_Msk) >>
                                      USB_DEVICE_STATUS_SPEED_Pos];
        // Endpoint 0's entry is cleared; the client's reset handling enables endpoint 0 again,
        // which points its banks back at the driver's buffers.
        usb_device_desc_bank_registers_t* const banks =
            hDriver->endpointDescriptorTable[0].DEVICE_DESC_BANK;
        banks[0].USB_ADDR = 0U;
        banks[1].USB_ADDR = 0U;
        banks[0].USB_EXTREG = 0U;
        banks[1].USB_EXTREG = 0U;
        banks[0].USB_PCKSIZE = 0U;
        banks[1].USB_PCKSIZE = 0U;
        banks[0].USB_STATUS_BK = 0U;
        banks[1].USB_STATUS_BK = 0U;
        DRV_USBFSV1_DEVICE_EventSend(hDriver, DRV_USB_EVENT_RESET_DETECT);
        usb->USB_DADD = USB_DEVICE_DADD_ADDEN_Msk;
        usb->USB_INTFLAG = USB_DEVICE_INTFLAG_EORST_Msk | USB_DEVICE_INTFLAG_WAKEUP_Msk |
                           USB_DEVICE_INTFLAG_SUSPEND_Msk;
    }

    usb_device_endpoint_registers_t* const ep0 = &usb->DEVICE_ENDPOINT[0];
    if (DRV_USBFSV1_DEVICE_EpPending(ep0, USB_DEVICE_EPINTFLAG_RXSTP_Msk)) {
        // Completions pending beside a setup packet belong to the transfer before it (the
        // controller answers the new one with NAK until bank 0 is freed and bank 1 armed), so
        // they are served first, against the stage they belong to.
        if (DRV_USBFSV1_DEVICE_EpPending(ep0, USB_DEVICE_EPINTFLAG_TRCPT1_Msk)) {
            DRV_USBFSV1_DEVICE_EP0TxServe(hDriver, true);
        }
        if (DRV_USBFSV1_DEVICE_EpPending(ep0, USB_DEVICE_EPINTFLAG_TRCPT0_Msk)) {
            DRV_USBFSV1_DEVICE_EP0RxLateServe(hDriver);
        }
        DRV_USBFSV1_DEVICE_EP0SetupServe(hDriver);
    }
    if (DRV_USBFSV1_DEVICE_EpPending(ep0, USB_DEVICE_EPINTFLAG_TRCPT1_Msk)) {
        DRV_USBFSV1_DEVICE_EP0TxServe(hDriver, false);
    }
    if (DRV_USBFSV1_DEVICE_EpPending(ep0, USB_DEVICE_EPINTFLAG_TRCPT0_Msk)) {
        DRV_USBFSV1_DEVICE_EP0RxServe(hDriver);
    }

    for (uint8_t n = 1U; n < DRV_USBFSV1_ENDPOINTS_NUMBER; n++) {
        if ((usb->USB_EPINTSMRY & (1U << n)) == 0U) {
            continue;
        }
        usb_device_endpoint_registers_t* const epRegs = &usb->DEVICE_ENDPOINT[n];
        if (DRV_USBFSV1_DEVICE_EpPending(epRegs, USB_DEVICE_EPINTFLAG_TRCPT1_Msk)) {
            DRV_USBFSV1_DEVICE_TxServe(hDriver, n);
        }
        if (DRV_USBFSV1_DEVICE_EpPending(epRegs, USB_DEVICE_EPINTFLAG_TRCPT0_Msk)) {
            DRV_USBFSV1_DEVICE_RxServe(hDriver, n);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The table of operations

const DRV_USB_DEVICE_INTERFACE gDrvUSBFSV1DeviceInterface = {
    .open = DRV_USBFSV1_Open,
    .close = DRV_USBFSV1_Close,
    .eventHandlerSet = DRV_USBFSV1_ClientEventCallBackSet,
    .deviceAddressSet = DRV_USBFSV1_DEVICE_AddressSet,
    .deviceCurrentSpeedGet = DRV_USBFSV1_DEVICE_CurrentSpeedGet,
    .deviceSOFNumberGet = DRV_USBFSV1_DEVICE_SOFNumberGet,
    .deviceAttach = DRV_USBFSV1_DEVICE_Attach,
    .deviceDetach = DRV_USBFSV1_DEVICE_Detach,
    .deviceEndpointEnable = DRV_USBFSV1_DEVICE_EndpointEnable,
    .deviceEndpointDisable = DRV_USBFSV1_DEVICE_EndpointDisable,
    .deviceEndpointStall = DRV_USBFSV1_DEVICE_EndpointStall,
    .deviceEndpointStallClear = DRV_USBFSV1_DEVICE_EndpointStallClear,
    .deviceEndpointIsEnabled = DRV_USBFSV1_DEVICE_EndpointIsEnabled,
    .deviceEndpointIsStalled = DRV_USBFSV1_DEVICE_EndpointIsStalled,
    .deviceIRPSubmit = DRV_USBFSV1_DEVICE_IRPSubmit,
    .deviceIRPCancel = DRV_USBFSV1_DEVICE_IRPCancel,
    .deviceIRPCancelAll = DRV_USBFSV1_DEVICE_IRPCancelAll,
    .deviceRemoteWakeupStart = DRV_USBFSV1_DEVICE_RemoteWakeupStart,
    .deviceRemoteWakeupStop = DRV_USBFSV1_DEVICE_RemoteWakeupStop,
    // The full-speed controller has no test modes.
    .deviceTestModeEnter = nullptr,
};

}  // extern "C"
