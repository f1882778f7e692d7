// The HID function driver: takes the HID interface and its two interrupt endpoints when the
// host selects the configuration, answers the HID descriptor and the standard interface
// requests itself, hands the HID class requests to the application as events, and receives
// output reports into buffers the application lends it.
//
// Contexts: everything but USB_DEVICE_HID_ReportReceive runs in the USB interrupt (the device
// layer's control and configuration handling, the driver's completion callbacks). The receive
// runs in the main loop; it takes the common lock to choose a request and changes the
// instance's receive count with interrupts off.
#include "usb/usb_device_hid.h"

#include <cstddef>
#include <cstdint>

extern "C" {

USB_DEVICE_HID_INSTANCE gUsbDeviceHidInstance[USB_DEVICE_HID_INSTANCES_NUMBER];
USB_DEVICE_IRP gUSBDeviceHIDIRP[USB_DEVICE_HID_QUEUE_DEPTH_COMBINED];
USB_DEVICE_HID_COMMON_DATA_OBJ gUSBDeviceHidCommonDataObj;

const USB_DEVICE_FUNCTION_DRIVER hidFuncDriver = {
    .initializeByDescriptor = _USB_DEVICE_HID_InitializeByDescriptorType,
    .deInitialize = _USB_DEVICE_HID_DeInitialize,
    .controlTransferNotification = _USB_DEVICE_HID_ControlTransferHandler,
    .tasks = nullptr,
    .globalInitialize = _USB_DEVICE_HID_GlobalInitialize,
};

}  // extern "C"

namespace {

constexpr uint8_t kRecipientMask = 0x1FU;
constexpr uint8_t kTypeShift = 5U;
constexpr uint8_t kTypeMask = 0x03U;
constexpr uint8_t kTransferTypeMask = 0x03U;  // bmAttributes bits 1:0
constexpr uint8_t kTransferTypeInterrupt = 0x03U;
constexpr uint8_t kEndpointDirectionIn = 0x80U;
constexpr uint8_t kHidDescriptorOffset = 9U;  // the HID descriptor follows its interface's

// The alternate setting last set with SET_INTERFACE; shared by all instances. A bus reset does
// not clear it.
uint8_t altSetting;

// GET_STATUS(interface): two bytes, all reserved and zero.
uint8_t interfaceStatus[2];

USB_DEVICE_HID_INSTANCE* Instance(SYS_MODULE_INDEX iHID) {
    return &gUsbDeviceHidInstance[iHID];
}

void Stall(const USB_DEVICE_HID_INSTANCE* hid) {
    USB_DEVICE_ControlStatus(hid->devLayerHandle, USB_DEVICE_CONTROL_STATUS_ERROR);
}

// The data stage of a control read: never more than the host asked for.
void Send(const USB_DEVICE_HID_INSTANCE* hid, const void* data, size_t size, uint16_t wLength) {
    USB_DEVICE_ControlSend(hid->devLayerHandle, const_cast<void*>(data),
                           size < wLength ? size : wLength);
}

void StandardInterfaceRequest(USB_DEVICE_HID_INSTANCE* hid, const USB_SETUP_PACKET* setupPkt) {
    switch (setupPkt->bRequest) {
        case USB_REQUEST_GET_DESCRIPTOR:
            if (setupPkt->bDescriptorType == USB_HID_DESCRIPTOR_TYPES_HID) {
                Send(hid, hid->hidDescriptor, hid->hidDescriptor[0], setupPkt->wLength);
            } else if (setupPkt->bDescriptorType == USB_HID_DESCRIPTOR_TYPES_REPORT) {
                Send(hid, hid->hidFuncInit->hidReportDescriptor,
                     hid->hidFuncInit->hidReportDescriptorSize, setupPkt->wLength);
            } else {
                Stall(hid);
            }
            // Answered here: the later events of this transfer are not the application's.
            hid->ignoreControlEvents = true;
            break;
        case USB_REQUEST_SET_INTERFACE:
            // The interface has alternate setting 0 only; another one is a Request Error.
            if (setupPkt->bAltID == 0U && setupPkt->bAltID_H == 0U) {
                altSetting = 0U;
                USB_DEVICE_ControlStatus(hid->devLayerHandle, USB_DEVICE_CONTROL_STATUS_OK);
            } else {
                Stall(hid);
            }
            break;
        case USB_REQUEST_GET_INTERFACE:
            Send(hid, &altSetting, 1U, setupPkt->wLength);
            break;
        case USB_REQUEST_GET_STATUS:
            Send(hid, interfaceStatus, sizeof(interfaceStatus), setupPkt->wLength);
            break;
        default:  // interface features and unknown requests
            Stall(hid);
            break;
    }
}

void ClassRequest(SYS_MODULE_INDEX iHID, USB_DEVICE_HID_INSTANCE* hid,
                  const USB_SETUP_PACKET* setupPkt) {
    USB_DEVICE_HID_EVENT event;
    void* eventData = nullptr;
    USB_DEVICE_HID_EVENT_DATA_GET_REPORT report = {
        .reportType = setupPkt->W_Value.HB,
        .reportID = setupPkt->W_Value.LB,
        .reportLength = setupPkt->wLength,
    };
    USB_DEVICE_HID_EVENT_DATA_SET_IDLE idle = {
        .duration = setupPkt->W_Value.HB,
        .reportID = setupPkt->W_Value.LB,
    };
    uint8_t lowByte = setupPkt->W_Value.LB;

    switch (setupPkt->bRequest) {
        case USB_HID_REQUESTS_GET_REPORT:
            event = USB_DEVICE_HID_EVENT_GET_REPORT;
            eventData = &report;
            break;
        case USB_HID_REQUESTS_GET_IDLE:
            event = USB_DEVICE_HID_EVENT_GET_IDLE;
            eventData = &lowByte;  // the report ID
            break;
        case USB_HID_REQUESTS_GET_PROTOCOL:
            event = USB_DEVICE_HID_EVENT_GET_PROTOCOL;
            break;
        case USB_HID_REQUESTS_SET_REPORT:
            event = USB_DEVICE_HID_EVENT_SET_REPORT;
            eventData = &report;
            break;
        case USB_HID_REQUESTS_SET_IDLE:
            event = USB_DEVICE_HID_EVENT_SET_IDLE;
            eventData = &idle;
            break;
        case USB_HID_REQUESTS_SET_PROTOCOL:
            event = USB_DEVICE_HID_EVENT_SET_PROTOCOL;
            eventData = &lowByte;  // the protocol code
            break;
        default:
            Stall(hid);
            return;
    }
    // The application answers the request itself.
    hid->appCallBack(iHID, event, eventData, hid->userData);
}

USB_DEVICE_HID_RESULT ReceiveResult(USB_DEVICE_IRP_STATUS status) {
    switch (status) {
        case USB_DEVICE_IRP_STATUS_COMPLETED:
        case USB_DEVICE_IRP_STATUS_COMPLETED_SHORT:
            return USB_DEVICE_HID_RESULT_OK;
        case USB_DEVICE_IRP_STATUS_ABORTED_ENDPOINT_HALT:
            return USB_DEVICE_HID_RESULT_ERROR_ENDPOINT_HALTED;
        case USB_DEVICE_IRP_STATUS_TERMINATED_BY_HOST:
            return USB_DEVICE_HID_RESULT_ERROR_TERMINATED_BY_HOST;
        default:  // aborted, error
            return USB_DEVICE_HID_RESULT_ERROR;
    }
}

bool IrpIsFree(const USB_DEVICE_IRP& irp) {
    return irp.status < USB_DEVICE_IRP_STATUS_SETUP;
}

void RxCountAdd(USB_DEVICE_HID_INSTANCE* hid, int delta) {
    const OSAL_CRITSECT_DATA_TYPE state = OSAL_CRIT_Enter(OSAL_CRIT_TYPE_HIGH);
    hid->currentRxQueueSize = hid->currentRxQueueSize + static_cast<size_t>(delta);
    OSAL_CRIT_Leave(OSAL_CRIT_TYPE_HIGH, state);
}

}  // namespace

extern "C" {

void _USB_DEVICE_HID_GlobalInitialize(void) {
    USB_DEVICE_HID_COMMON_DATA_OBJ& common = gUSBDeviceHidCommonDataObj;
    if (!common.isMutexHidIrpInitialized &&
        OSAL_MUTEX_Create(&common.mutexHIDIRP) == OSAL_RESULT_TRUE) {
        common.isMutexHidIrpInitialized = true;
    }
}

void _USB_DEVICE_HID_InitializeByDescriptorType(SYS_MODULE_INDEX iHID,
                                                USB_DEVICE_HANDLE usbDeviceHandle,
                                                void* funcDriverInit, uint8_t /*intfNumber*/,
                                                uint8_t /*alternateSetting*/,
                                                uint8_t descriptorType, uint8_t* pDescriptor) {
    if (iHID >= USB_DEVICE_HID_INSTANCES_NUMBER) return;
    USB_DEVICE_HID_INSTANCE* hid = Instance(iHID);

    if (descriptorType == USB_DESCRIPTOR_INTERFACE) {
        hid->flags.interfaceReady = 1U;
        hid->devLayerHandle = usbDeviceHandle;
        hid->hidFuncInit = static_cast<const USB_DEVICE_HID_INIT*>(funcDriverInit);
        hid->hidDescriptor = pDescriptor + kHidDescriptorOffset;
        return;
    }
    // bLength, bDescriptorType, bEndpointAddress, bmAttributes, wMaxPacketSize, bInterval.
    if (descriptorType != USB_DESCRIPTOR_ENDPOINT ||
        (pDescriptor[3] & kTransferTypeMask) != kTransferTypeInterrupt) {
        return;
    }
    const USB_ENDPOINT address = pDescriptor[2];
    const uint16_t size = static_cast<uint16_t>(pDescriptor[4] | (pDescriptor[5] << 8));
    // The enable's result is not looked at: a receive on an endpoint that failed to enable is
    // refused by the controller driver.
    USB_DEVICE_EndpointEnable(usbDeviceHandle, 0U, address, USB_TRANSFER_TYPE_INTERRUPT, size);
    if ((address & kEndpointDirectionIn) != 0U) {
        hid->endpointTx = address;
        hid->endpointTxSize = size;
        hid->flags.interruptEpTxReady = 1U;
        hid->currentTxQueueSize = 0U;
    } else {
        hid->endpointRx = address;
        hid->endpointRxSize = size;
        hid->flags.interruptEpRxReady = 1U;
        hid->currentRxQueueSize = 0U;
    }
}

void _USB_DEVICE_HID_DeInitialize(SYS_MODULE_INDEX iHID) {
    if (iHID >= USB_DEVICE_HID_INSTANCES_NUMBER) return;
    USB_DEVICE_HID_INSTANCE* hid = Instance(iHID);
    // Cancelling ends every queued request with its callback, so an armed receive reports its
    // end before the endpoint goes.
    if (hid->flags.interruptEpTxReady != 0U) {
        USB_DEVICE_IRPCancelAll(hid->devLayerHandle, hid->endpointTx);
        USB_DEVICE_EndpointDisable(hid->devLayerHandle, hid->endpointTx);
    }
    if (hid->flags.interruptEpRxReady != 0U) {
        USB_DEVICE_IRPCancelAll(hid->devLayerHandle, hid->endpointRx);
        USB_DEVICE_EndpointDisable(hid->devLayerHandle, hid->endpointRx);
    }
    hid->flags.allFlags = 0U;
}

void _USB_DEVICE_HID_ControlTransferHandler(SYS_MODULE_INDEX iHID, USB_DEVICE_EVENT controlEvent,
                                            USB_SETUP_PACKET* setupPkt) {
    if (iHID >= USB_DEVICE_HID_INSTANCES_NUMBER) return;
    USB_DEVICE_HID_INSTANCE* hid = Instance(iHID);

    switch (controlEvent) {
        case USB_DEVICE_EVENT_CONTROL_TRANSFER_SETUP_REQUEST: {
            hid->ignoreControlEvents = false;
            const uint8_t recipient = setupPkt->bmRequestType & kRecipientMask;
            const uint8_t type = (setupPkt->bmRequestType >> kTypeShift) & kTypeMask;
            if (recipient != USB_SETUP_RECIPIENT_INTERFACE) {
                Stall(hid);
            } else if (type == USB_SETUP_REQUEST_TYPE_STANDARD) {
                StandardInterfaceRequest(hid, setupPkt);
            } else if (type == USB_SETUP_REQUEST_TYPE_CLASS && hid->appCallBack != nullptr) {
                ClassRequest(iHID, hid, setupPkt);
            } else {
                Stall(hid);
            }
            break;
        }
        case USB_DEVICE_EVENT_CONTROL_TRANSFER_ABORTED:
        case USB_DEVICE_EVENT_CONTROL_TRANSFER_DATA_RECEIVED:
        case USB_DEVICE_EVENT_CONTROL_TRANSFER_DATA_SENT:
            if (!hid->ignoreControlEvents && hid->appCallBack != nullptr) {
                hid->appCallBack(iHID, static_cast<USB_DEVICE_HID_EVENT>(controlEvent), nullptr,
                                 hid->userData);
            }
            break;
        default:  // the error event that follows an endpoint-0 stall
            break;
    }
}

void _USB_DEVICE_HID_ReportReceiveCallBack(USB_DEVICE_IRP* irpRx) {
    if (irpRx->userData >= USB_DEVICE_HID_INSTANCES_NUMBER) return;
    const auto iHID = static_cast<USB_DEVICE_HID_INDEX>(irpRx->userData);
    USB_DEVICE_HID_INSTANCE* hid = &gUsbDeviceHidInstance[iHID];
    // Down before the application hears of it, so that it may arm the next receive.
    hid->currentRxQueueSize = hid->currentRxQueueSize - 1U;
    if (hid->appCallBack != nullptr) {
        USB_DEVICE_HID_EVENT_DATA_REPORT_RECEIVED received = {
            .handle = reinterpret_cast<USB_DEVICE_HID_TRANSFER_HANDLE>(irpRx),
            .length = irpRx->size,
            .status = ReceiveResult(irpRx->status),
        };
        hid->appCallBack(iHID, USB_DEVICE_HID_EVENT_REPORT_RECEIVED, &received, hid->userData);
    }
}

USB_DEVICE_HID_RESULT USB_DEVICE_HID_EventHandlerSet(USB_DEVICE_HID_INDEX iHID,
                                                     USB_DEVICE_HID_EVENT_HANDLER eventHandler,
                                                     uintptr_t userData) {
    if (iHID >= USB_DEVICE_HID_INSTANCES_NUMBER)
        return USB_DEVICE_HID_RESULT_ERROR_INSTANCE_INVALID;
    if (eventHandler == nullptr) return USB_DEVICE_HID_RESULT_ERROR_PARAMETER_INVALID;
    gUsbDeviceHidInstance[iHID].appCallBack = eventHandler;
    gUsbDeviceHidInstance[iHID].userData = userData;
    return USB_DEVICE_HID_RESULT_OK;
}

USB_DEVICE_HID_RESULT USB_DEVICE_HID_ReportReceive(USB_DEVICE_HID_INDEX iHID,
                                                   USB_DEVICE_HID_TRANSFER_HANDLE* transferHandle,
                                                   void* buffer, size_t size) {
    *transferHandle = USB_DEVICE_HID_TRANSFER_HANDLE_INVALID;
    if (iHID >= USB_DEVICE_HID_INSTANCES_NUMBER)
        return USB_DEVICE_HID_RESULT_ERROR_INSTANCE_INVALID;
    USB_DEVICE_HID_INSTANCE* hid = &gUsbDeviceHidInstance[iHID];
    if (hid->flags.interruptEpRxReady == 0U) {
        return USB_DEVICE_HID_RESULT_ERROR_INSTANCE_NOT_CONFIGURED;
    }
    if (hid->currentRxQueueSize >= hid->hidFuncInit->queueSizeReportReceive) {
        return USB_DEVICE_HID_RESULT_ERROR_TRANSFER_QUEUE_FULL;
    }
    USB_DEVICE_HID_COMMON_DATA_OBJ& common = gUSBDeviceHidCommonDataObj;
    if (OSAL_MUTEX_Lock(&common.mutexHIDIRP, 0xFFFFU) != OSAL_RESULT_TRUE) {
        return USB_DEVICE_HID_RESULT_ERROR;
    }

    USB_DEVICE_IRP* irp = nullptr;
    for (USB_DEVICE_IRP& candidate : gUSBDeviceHIDIRP) {
        if (IrpIsFree(candidate)) {
            irp = &candidate;
            break;
        }
    }
    if (irp == nullptr) {
        OSAL_MUTEX_Unlock(&common.mutexHIDIRP);
        return USB_DEVICE_HID_RESULT_ERROR_TRANSFER_QUEUE_FULL;
    }
    irp->data = buffer;
    irp->size = static_cast<uint32_t>(size);
    irp->callback = _USB_DEVICE_HID_ReportReceiveCallBack;
    irp->userData = iHID;

    RxCountAdd(hid, 1);
    // Known before the submission, which may complete the request at once.
    *transferHandle = reinterpret_cast<USB_DEVICE_HID_TRANSFER_HANDLE>(irp);
    const USB_ERROR result = USB_DEVICE_IRPSubmit(hid->devLayerHandle, hid->endpointRx, irp);
    if (result != USB_ERROR_NONE) {
        RxCountAdd(hid, -1);
        *transferHandle = USB_DEVICE_HID_TRANSFER_HANDLE_INVALID;
    }
    OSAL_MUTEX_Unlock(&common.mutexHIDIRP);
    return static_cast<USB_DEVICE_HID_RESULT>(result);
}

}  // extern "C"
