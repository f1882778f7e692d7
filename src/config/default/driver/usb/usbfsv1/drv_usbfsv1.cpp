// Full-speed USB controller driver, common part: initialisation, the VBUS task, open, close,
// the client callback, the interrupt entries, de-initialisation, status and the host-role
// bus resume and suspend.
#include "driver/usb/usbfsv1/drv_usbfsv1_local.h"
#include "system/int/sys_int.h"

extern "C" {

// Initialisation resets and enables the controller, the polled task turns changes of the supply
// level into session events for the one client, and the interrupt entries pass bus work to the
// device-mode part. State is kept in one record per controller, whose status gates the interrupt
// path. The order of use is initialise, open, then register the callback, since opening clears any
// callback set before. The handlers take no argument and find their record through the index held
// in sysObj.
extern SYSTEM_OBJECTS sysObj;

// Static storage starts at zero, so inUse is false before the first initialisation. Each record
// also holds the endpoint descriptor table whose address is given to the controller, so a record
// must stay at its address while the controller is enabled.
DRV_USBFSV1_OBJ gDrvUSBObj[DRV_USBFSV1_INSTANCES_NUMBER];

// Takes the index once: a second call for it is refused until DRV_USBFSV1_Deinitialize clears
// inUse. The result is the index itself, so the first controller's valid object is 0 and success
// must be tested against SYS_MODULE_OBJ_INVALID.
SYS_MODULE_OBJ DRV_USBFSV1_Initialize(const SYS_MODULE_INDEX drvIndex,
                                      const SYS_MODULE_INIT* const init) {
    if (drvIndex >= DRV_USBFSV1_INSTANCES_NUMBER) {
        return SYS_MODULE_OBJ_INVALID;
    }
    DRV_USBFSV1_OBJ* const drvObj = &gDrvUSBObj[drvIndex];
    if (drvObj->inUse) {
        return SYS_MODULE_OBJ_INVALID;
    }
    // The mutex comes before any other field is written: if it can't be created, inUse is still
    // false and the same index can be tried again.
    if (OSAL_MUTEX_Create(&drvObj->mutexID) != OSAL_RESULT_TRUE) {
        return SYS_MODULE_OBJ_INVALID;
    }

    const DRV_USBFSV1_INIT* const usbInit = reinterpret_cast<const DRV_USBFSV1_INIT*>(init);
    drvObj->inUse = true;
    // Busy until the controller is enabled; DRV_USBFSV1_Tasks_ISR ignores interrupts in this
    // state.
    drvObj->status = SYS_STATUS_BUSY;
    drvObj->usbID = usbInit->usbID;
    drvObj->operationMode = usbInit->operationMode;
    drvObj->isOpened = false;
    drvObj->pEventCallBack = nullptr;
    drvObj->vbusLevel = DRV_USB_VBUS_LEVEL_INVALID;
    drvObj->vbusComparator = usbInit->vbusComparator;
    drvObj->sessionInvalidEventSent = false;
    drvObj->interruptSource = usbInit->interruptSource;
    drvObj->interruptSource1 = usbInit->interruptSource1;
    drvObj->interruptSource2 = usbInit->interruptSource2;
    drvObj->interruptSource3 = usbInit->interruptSource3;
    drvObj->isInInterruptContext = false;
    drvObj->endpoint0BufferPtr[0] = gDrvEP0BufferBank0;
    drvObj->endpoint0BufferPtr[1] = gDrvEP0BufferBank1;

    usb_registers_t* const usb = drvObj->usbID;
    // Software reset: a plain write, every register back to its reset value.
    usb->DEVICE.USB_CTRLA = USB_CTRLA_SWRST_Msk;
    // The register writes below must wait for the reset to finish, or it would wipe them.
    while ((usb->DEVICE.USB_SYNCBUSY & USB_SYNCBUSY_SWRST_Msk) != 0U) {
    }
    if (usbInit->runInStandby) {
        usb->DEVICE.USB_CTRLA |= USB_CTRLA_RUNSTDBY_Msk;
    }

    switch (drvObj->operationMode) {
        case DRV_USBFSV1_OPMODE_DEVICE:
            // The controller fetches its endpoint descriptors from RAM by itself, so it needs the
            // table's address before it is enabled.
            usb->DEVICE.USB_DESCADD =
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(drvObj->endpointDescriptorTable));
            // Full speed also clears the detach bit: from the enable on the bus pull-up is on.
            if (usbInit->operationSpeed == USB_SPEED_FULL) {
                usb->DEVICE.USB_CTRLB = USB_DEVICE_CTRLB_SPDCONF_FS;
            } else if (usbInit->operationSpeed == USB_SPEED_LOW) {
                usb->DEVICE.USB_CTRLB = USB_DEVICE_CTRLB_SPDCONF_LS;
            }
            _DRV_USBFSV1_DEVICE_Initialize(drvObj, drvIndex);
            break;
        case DRV_USBFSV1_OPMODE_HOST:
            drvObj->rootHubInfo.rootHubAvailableCurrent = usbInit->rootHubAvailableCurrent;
            drvObj->rootHubInfo.portIndication = usbInit->portIndication;
            drvObj->rootHubInfo.portOverCurrentDetect = usbInit->portOverCurrentDetect;
            drvObj->rootHubInfo.portPowerEnable = usbInit->portPowerEnable;
            usb->HOST.USB_CTRLA |= USB_CTRLA_MODE_HOST_Msk;
            usb->HOST.USB_CTRLB |= USB_HOST_CTRLB_VBUSOK_Msk;
            break;
        default:
            break;
    }

    // Or-ed in, so that the standby and host-mode bits set above survive.
    usb->DEVICE.USB_CTRLA |= USB_CTRLA_ENABLE_Msk;
    while ((usb->DEVICE.USB_SYNCBUSY & USB_SYNCBUSY_ENABLE_Msk) == USB_SYNCBUSY_ENABLE_Msk) {
    }

    drvObj->status = SYS_STATUS_READY;
    return drvIndex;
}

// Tells the client about the supply only when the level differs from the last one recorded.
// Starting from invalid, the samples invalid, valid, valid, invalid give two events: session valid
// at the second sample and session invalid at the fourth.
void DRV_USBFSV1_Tasks(SYS_MODULE_OBJ object) {
    if (object != 0U) {
        return;
    }
    DRV_USBFSV1_OBJ* const drvObj = &gDrvUSBObj[object];
    if (!(drvObj->status > SYS_STATUS_UNINITIALIZED)) {
        return;
    }
    const DRV_USB_EVENT_CALLBACK callback = drvObj->pEventCallBack;
    // Leaving before the sample keeps vbusLevel as it was, so a supply already present at start-up
    // is still reported on the first pass after the client registers.
    if (callback == nullptr || drvObj->operationMode != DRV_USBFSV1_OPMODE_DEVICE) {
        return;
    }

    // One sample per pass decides; there is no debouncing.
    const DRV_USB_VBUS_LEVEL level =
        (drvObj->vbusComparator != nullptr) ? drvObj->vbusComparator() : DRV_USB_VBUS_LEVEL_VALID;
    if (level == drvObj->vbusLevel) {
        return;
    }
    if (level == DRV_USB_VBUS_LEVEL_VALID) {
        callback(drvObj->hClientArg, DRV_USB_EVENT_DEVICE_SESSION_VALID, nullptr);
        drvObj->sessionInvalidEventSent = false;
    } else if (!drvObj->sessionInvalidEventSent) {
        callback(drvObj->hClientArg, DRV_USB_EVENT_DEVICE_SESSION_INVALID, nullptr);
        drvObj->sessionInvalidEventSent = true;
    }
    drvObj->vbusLevel = level;
}

// Clears the pending state of the controller's four lines at the interrupt controller.
static void DRV_USBFSV1_LinesPendingClear(const DRV_USBFSV1_OBJ* const drvObj) {
    NVIC_ClearPendingIRQ(static_cast<IRQn_Type>(drvObj->interruptSource));
    NVIC_ClearPendingIRQ(static_cast<IRQn_Type>(drvObj->interruptSource1));
    NVIC_ClearPendingIRQ(static_cast<IRQn_Type>(drvObj->interruptSource2));
    NVIC_ClearPendingIRQ(static_cast<IRQn_Type>(drvObj->interruptSource3));
}

// The lines are cleared before the work is done, so one that becomes pending during the pass runs
// the handler again afterwards.
void DRV_USBFSV1_Tasks_ISR(SYS_MODULE_OBJ object) {
    if (object >= DRV_USBFSV1_INSTANCES_NUMBER) {
        return;
    }
    DRV_USBFSV1_OBJ* const drvObj = &gDrvUSBObj[object];
    if (drvObj->status != SYS_STATUS_READY) {
        return;
    }
    // One pass serves whichever of the four lines fired.
    DRV_USBFSV1_LinesPendingClear(drvObj);
    drvObj->isInInterruptContext = true;
    if (drvObj->operationMode == DRV_USBFSV1_OPMODE_DEVICE) {
        _DRV_USBFSV1_DEVICE_Tasks_ISR(drvObj);
    }
    drvObj->isInInterruptContext = false;
}

// The five entries are identical: whichever vector fires, the same routine runs on the same
// object.
void DRV_USBFSV1_OTHER_Handler(void) {
    DRV_USBFSV1_Tasks_ISR(sysObj.drvUSBFSV1Object);
}

void DRV_USBFSV1_SOF_HSOF_Handler(void) {
    DRV_USBFSV1_Tasks_ISR(sysObj.drvUSBFSV1Object);
}

void DRV_USBFSV1_TRCPT0_Handler(void) {
    DRV_USBFSV1_Tasks_ISR(sysObj.drvUSBFSV1Object);
}

void DRV_USBFSV1_TRCPT1_Handler(void) {
    DRV_USBFSV1_Tasks_ISR(sysObj.drvUSBFSV1Object);
}

void DRV_USBFSV1_USB_Handler(void) {
    DRV_USBFSV1_Tasks_ISR(sysObj.drvUSBFSV1Object);
}

// Admits one client at a time; a second open gets the invalid handle until the first is closed.
// The handle is the record's address, which the other calls cast back without a lookup, so only a
// value returned here may be passed to them.
DRV_HANDLE DRV_USBFSV1_Open(const SYS_MODULE_INDEX drvIndex, const DRV_IO_INTENT ioIntent) {
    (void)ioIntent;
    if (drvIndex >= DRV_USBFSV1_INSTANCES_NUMBER || gDrvUSBObj[drvIndex].isOpened) {
        return DRV_HANDLE_INVALID;
    }
    DRV_USBFSV1_OBJ* const drvObj = &gDrvUSBObj[drvIndex];
    drvObj->isOpened = true;
    drvObj->pEventCallBack = nullptr;
    return reinterpret_cast<DRV_HANDLE>(drvObj);
}

// Changes the record only: the controller stays enabled and the interrupt lines stay as they are.
// With the callback gone, the VBUS task stops sampling.
void DRV_USBFSV1_Close(DRV_HANDLE handle) {
    if (handle == DRV_HANDLE_INVALID) {
        return;
    }
    DRV_USBFSV1_OBJ* const drvObj = reinterpret_cast<DRV_USBFSV1_OBJ*>(handle);
    if (!drvObj->isOpened) {
        return;
    }
    drvObj->isOpened = false;
    drvObj->pEventCallBack = nullptr;
}

// A null callback unregisters the client, and hReferenceData is handed back as the first argument
// of each event.
void DRV_USBFSV1_ClientEventCallBackSet(DRV_HANDLE handle, uintptr_t hReferenceData,
                                        DRV_USB_EVENT_CALLBACK eventCallBack) {
    if (handle == DRV_HANDLE_INVALID) {
        return;
    }
    DRV_USBFSV1_OBJ* const drvObj = reinterpret_cast<DRV_USBFSV1_OBJ*>(handle);
    if (!drvObj->isOpened) {
        return;
    }
    drvObj->hClientArg = hReferenceData;
    drvObj->pEventCallBack = eventCallBack;
}

// Gives the index back, so that DRV_USBFSV1_Initialize accepts it again. A second call does
// nothing, because inUse is already false.
void DRV_USBFSV1_Deinitialize(const SYS_MODULE_OBJ object) {
    if (object == SYS_MODULE_OBJ_INVALID || object >= DRV_USBFSV1_INSTANCES_NUMBER) {
        return;
    }
    DRV_USBFSV1_OBJ* const drvObj = &gDrvUSBObj[object];
    if (!drvObj->inUse) {
        return;
    }
    // The status first: an interrupt that comes before the lines are masked finds it not ready.
    drvObj->inUse = false;
    drvObj->status = SYS_STATUS_UNINITIALIZED;
    drvObj->isOpened = false;
    (void)OSAL_MUTEX_Delete(&drvObj->mutexID);
    drvObj->pEventCallBack = nullptr;

    (void)SYS_INT_SourceDisable(static_cast<INT_SOURCE>(drvObj->interruptSource));
    (void)SYS_INT_SourceDisable(static_cast<INT_SOURCE>(drvObj->interruptSource1));
    (void)SYS_INT_SourceDisable(static_cast<INT_SOURCE>(drvObj->interruptSource2));
    (void)SYS_INT_SourceDisable(static_cast<INT_SOURCE>(drvObj->interruptSource3));
    // Cleared after masking, so a request left from before cannot fire when the lines are enabled
    // again.
    DRV_USBFSV1_LinesPendingClear(drvObj);

    usb_registers_t* const usb = drvObj->usbID;
    // Only the enable bit goes; the other settings stay until the next initialisation resets the
    // controller.
    usb->DEVICE.USB_CTRLA &= static_cast<uint8_t>(~USB_CTRLA_ENABLE_Msk);
    while (usb->DEVICE.USB_SYNCBUSY == USB_SYNCBUSY_ENABLE_Msk) {
    }
}

SYS_STATUS DRV_USBFSV1_Status(const SYS_MODULE_OBJ object) {
    if (object >= DRV_USBFSV1_INSTANCES_NUMBER) {
        return SYS_STATUS_ERROR;
    }
    return gDrvUSBObj[object].status;
}

// Turns start-of-frame generation back on. True means that the bit was written, not that a device
// has woken.
bool DRV_USBFSV1_HOST_Resume(DRV_HANDLE handle) {
    if (handle == DRV_HANDLE_INVALID) {
        return false;
    }
    DRV_USBFSV1_OBJ* const drvObj = reinterpret_cast<DRV_USBFSV1_OBJ*>(handle);
    drvObj->usbID->HOST.USB_CTRLB |= USB_HOST_CTRLB_SOFE_Msk;
    return true;
}

// Without start-of-frame packets the bus falls idle, and a USB device enters suspend after about 3
// ms of that.
bool DRV_USBFSV1_HOST_Suspend(DRV_HANDLE handle) {
    if (handle == DRV_HANDLE_INVALID) {
        return false;
    }
    DRV_USBFSV1_OBJ* const drvObj = reinterpret_cast<DRV_USBFSV1_OBJ*>(handle);
    drvObj->usbID->HOST.USB_CTRLB &= static_cast<uint16_t>(~USB_HOST_CTRLB_SOFE_Msk);
    return true;
}

}  // extern "C"
