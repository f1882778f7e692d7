// Test client of the USB controller driver, linked into the services build only. It registers
// with the real driver as its one client (the device layer of this build never registers),
// records the driver's events and every request completion, and answers endpoint-0 control
// transfers as a small device would: a read with a pattern of a chosen length, a request without
// data with a zero-length status, a write by receiving its data and then the status. Eager, it
// keeps its endpoint-0 receive request queued from inside its callbacks (as a device layer does);
// lazy, the test submits each receive and each answer from the main loop.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/usb/usbfsv1/drv_usbfsv1_local.h"
#include "system/int/sys_int.h"

extern "C" {

enum UsbDrvTestOption : uint32_t {
    kAttachOnSession = 0x01,      // attach at session valid, detach at session invalid
    kEager = 0x02,                // endpoint 0 enabled at reset, its receive kept queued
    kResubmitOnceOnAbort = 0x04,  // a request of the test's ended negative goes to endpoint 1
                                  // OUT again, once, from its callback
};

constexpr unsigned kIrps = 8;  // 0: endpoint-0 receive, 1: endpoint-0 transmit, 2..7: the test's
constexpr unsigned kBufferSize = 256;
constexpr unsigned kLogSize = 64;

struct UsbDrvTestState {
    DRV_HANDLE handle;
    uint32_t options;
    uint32_t answerSize;  // bytes of a control read's answer
    uint32_t eventCount;
    uint32_t event[kLogSize];
    uint32_t doneCount;
    uint32_t done[kLogSize];  // irp | (status & 0xFF) << 8 | size << 16
    uint8_t setup[8];         // the last setup packet taken
    bool dataStage;           // the receive that follows is a write's data stage
    bool resubmitted[kIrps];
    USB_DEVICE_IRP irp[kIrps];
    alignas(4) uint8_t buffer[kIrps][kBufferSize];
};

UsbDrvTestState usbDrvTest;
alignas(4) uint8_t usbDrvTestPattern[kBufferSize];

static void usbDrvTestLog(uint32_t* log, uint32_t* count, uint32_t entry) {
    if (*count < kLogSize) log[*count] = entry;
    (*count)++;
}

static uint16_t usbDrvTestWLength() {
    return static_cast<uint16_t>(usbDrvTest.setup[6] | (usbDrvTest.setup[7] << 8));
}

static USB_ERROR usbDrvTestSubmit(unsigned i, USB_ENDPOINT ep, uint32_t size, uint8_t flags) {
    USB_DEVICE_IRP* const irp = &usbDrvTest.irp[i];
    irp->data = (i == 1U) ? usbDrvTestPattern : usbDrvTest.buffer[i];
    irp->size = size;
    irp->flags = static_cast<USB_DEVICE_IRP_FLAG>(flags);
    return DRV_USBFSV1_DEVICE_IRPSubmit(usbDrvTest.handle, ep, irp);
}

static USB_ERROR usbDrvTestRxArm() {
    return usbDrvTestSubmit(0, 0x00, DRV_USBFSV1_EP0_BUFFER_SIZE, USB_DEVICE_IRP_FLAG_NONE);
}

// The answer to the last setup packet: data, a stall, or (without data, or once a write's data
// have arrived) the zero-length status, after a feature request to an endpoint is applied.
uint32_t usbDrvTestAnswer(void) {
    const uint8_t* s = usbDrvTest.setup;
    const uint16_t wLength = usbDrvTestWLength();
    if (s[1] == 0xFF) {
        return static_cast<uint32_t>(DRV_USBFSV1_DEVICE_EndpointStall(usbDrvTest.handle, 0x80));
    }
    if ((s[0] & 0x80U) != 0U && wLength != 0U) {
        const uint32_t size = usbDrvTest.answerSize < wLength ? usbDrvTest.answerSize : wLength;
        return static_cast<uint32_t>(usbDrvTestSubmit(
            1, 0x80, size,
            size < wLength ? USB_DEVICE_IRP_FLAG_DATA_COMPLETE : USB_DEVICE_IRP_FLAG_DATA_PENDING));
    }
    if (wLength != 0U && gDrvUSBObj[0].endpoint0State !=
                             DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_STATUS_IRP_FROM_CLIENT) {
        usbDrvTest.dataStage = true;  // the write's data arrive first
        return 0;
    }
    if (s[0] == 0x02 && s[1] == 0x01) {  // CLEAR_FEATURE(ENDPOINT_HALT)
        (void)DRV_USBFSV1_DEVICE_EndpointStallClear(usbDrvTest.handle, s[4]);
    } else if (s[0] == 0x02 && s[1] == 0x03) {  // SET_FEATURE(ENDPOINT_HALT)
        (void)DRV_USBFSV1_DEVICE_EndpointStall(usbDrvTest.handle, s[4]);
    }
    usbDrvTest.dataStage = false;
    return static_cast<uint32_t>(usbDrvTestSubmit(1, 0x80, 0, USB_DEVICE_IRP_FLAG_NONE));
}

static void usbDrvTestOnDone(USB_DEVICE_IRP* irp) {
    const unsigned i = static_cast<unsigned>(irp - usbDrvTest.irp);
    usbDrvTestLog(usbDrvTest.done, &usbDrvTest.doneCount,
                  i | ((static_cast<uint32_t>(irp->status) & 0xFFU) << 8) | (irp->size << 16));
    if (i >= 2U && irp->status < 0 && (usbDrvTest.options & kResubmitOnceOnAbort) != 0U &&
        !usbDrvTest.resubmitted[i]) {
        usbDrvTest.resubmitted[i] = true;
        (void)DRV_USBFSV1_DEVICE_IRPSubmit(usbDrvTest.handle, 0x01, irp);
    }
    if (i != 0U) return;
    const bool eager = (usbDrvTest.options & kEager) != 0U;
    if (irp->status == USB_DEVICE_IRP_STATUS_SETUP) {
        memcpy(usbDrvTest.setup, irp->data, 8);
        usbDrvTest.dataStage = false;
        if (eager) {
            // A new transfer ends whatever the previous one still had armed.
            (void)DRV_USBFSV1_DEVICE_IRPCancelAll(usbDrvTest.handle, 0x80);
            (void)usbDrvTestAnswer();
        }
    } else if (irp->status >= USB_DEVICE_IRP_STATUS_COMPLETED && usbDrvTest.dataStage && eager) {
        (void)usbDrvTestAnswer();
    }
    if (eager && irp->status >= USB_DEVICE_IRP_STATUS_COMPLETED) (void)usbDrvTestRxArm();
}

static void usbDrvTestOnEvent(uintptr_t, DRV_USB_EVENT event, void*) {
    usbDrvTestLog(usbDrvTest.event, &usbDrvTest.eventCount, event);
    const DRV_HANDLE h = usbDrvTest.handle;
    if ((usbDrvTest.options & kAttachOnSession) != 0U) {
        if (event == DRV_USB_EVENT_DEVICE_SESSION_VALID) DRV_USBFSV1_DEVICE_Attach(h);
        if (event == DRV_USB_EVENT_DEVICE_SESSION_INVALID) DRV_USBFSV1_DEVICE_Detach(h);
    }
    if (event == DRV_USB_EVENT_RESET_DETECT && (usbDrvTest.options & kEager) != 0U) {
        (void)DRV_USBFSV1_DEVICE_IRPCancelAll(h, 0x00);
        (void)DRV_USBFSV1_DEVICE_IRPCancelAll(h, 0x80);
        (void)DRV_USBFSV1_DEVICE_IRPCancelAll(h, 0x01);
        (void)DRV_USBFSV1_DEVICE_IRPCancelAll(h, 0x81);
        (void)DRV_USBFSV1_DEVICE_EndpointDisable(h, DRV_USBFSV1_ALL_ENDPOINTS_ADDRESS);
        (void)DRV_USBFSV1_DEVICE_EndpointEnable(h, 0x00, USB_TRANSFER_TYPE_CONTROL, 64);
        (void)usbDrvTestRxArm();
    }
}

// Clears the records, opens the driver and registers the client; gives the handle.
uint32_t usbDrvTestStart(uint32_t options) {
    memset(&usbDrvTest, 0, sizeof(usbDrvTest));
    for (unsigned i = 0; i < kBufferSize; i++) usbDrvTestPattern[i] = static_cast<uint8_t>(i + 1U);
    for (unsigned i = 0; i < kIrps; i++) usbDrvTest.irp[i].callback = usbDrvTestOnDone;
    usbDrvTest.options = options;
    usbDrvTest.answerSize = 18;
    // Opened here first, the driver refuses the device layer's open on its later passes.
    usbDrvTest.handle = DRV_USBFSV1_Open(0, DRV_IO_INTENT_READWRITE);
    if (usbDrvTest.handle == DRV_HANDLE_INVALID) {
        usbDrvTest.handle = reinterpret_cast<DRV_HANDLE>(&gDrvUSBObj[0]);
    }
    DRV_USBFSV1_ClientEventCallBackSet(usbDrvTest.handle, 0x5A, usbDrvTestOnEvent);
    return usbDrvTest.handle;
}

void usbDrvTestSetAnswerSize(uint32_t size) {
    usbDrvTest.answerSize = size;
}

// The endpoint-0 receive, submitted from the main loop.
uint32_t usbDrvTestRxSubmit(void) {
    return static_cast<uint32_t>(usbDrvTestRxArm());
}

// Request i (2..7) prepared with its own buffer, size and flags; gives its address.
uint32_t usbDrvTestIrp(uint32_t i, uint32_t size, uint32_t flags) {
    USB_DEVICE_IRP* const irp = &usbDrvTest.irp[i % kIrps];
    irp->data = usbDrvTest.buffer[i % kIrps];
    irp->size = size;
    irp->flags = static_cast<USB_DEVICE_IRP_FLAG>(flags);
    return reinterpret_cast<uint32_t>(irp);
}

// The data buffer of request i.
uint32_t usbDrvTestBuffer(uint32_t i) {
    return reinterpret_cast<uint32_t>(usbDrvTest.buffer[i % kIrps]);
}

uint32_t usbDrvTestEventAt(uint32_t i) {
    return i < kLogSize ? usbDrvTest.event[i] : 0xFFFFFFFFU;
}
uint32_t usbDrvTestEventCount(void) {
    return usbDrvTest.eventCount;
}
uint32_t usbDrvTestDoneAt(uint32_t i) {
    return i < kLogSize ? usbDrvTest.done[i] : 0xFFFFFFFFU;
}
uint32_t usbDrvTestDoneCount(void) {
    return usbDrvTest.doneCount;
}
uint32_t usbDrvTestEp0State(void) {
    return gDrvUSBObj[0].endpoint0State;
}
// Enabled (0x01) and stalled (0x02) bits of one endpoint direction.
uint32_t usbDrvTestEndpointState(uint32_t ep) {
    return gDrvUSBObj[0].deviceEndpointObj[ep & 1U][(ep & 0x80U) ? 1 : 0].endpointState;
}
// The guard's lock byte: 1 free, 0 taken (as another main-loop operation holds it).
void usbDrvTestLockSet(uint32_t value) {
    gDrvUSBObj[0].mutexID = static_cast<OSAL_MUTEX_HANDLE_TYPE>(value);
}
uint32_t usbDrvTestLock(void) {
    return gDrvUSBObj[0].mutexID;
}

// Masks (0) or enables (1) the controller's four lines at the interrupt controller.
void usbDrvTestLines(uint32_t on) {
    for (unsigned line = 80; line < 84; line++) {
        if (on != 0U) {
            NVIC_EnableIRQ(static_cast<IRQn_Type>(line));
        } else {
            (void)SYS_INT_SourceDisable(static_cast<INT_SOURCE>(line));
        }
    }
}

}  // extern "C"
