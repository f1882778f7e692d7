// The USB device layer: one instance between the controller driver below (reached only through
// its table of operations) and the function drivers and the one client above. It follows the
// bus events, keeps endpoint 0's receive and transmit requests going, routes every control
// request, answers the standard ones itself and configures the function drivers.
//
// Contexts: initialisation, the task, open, the event handler registration, attach and detach
// and the supply events run in the main loop; bus reset, start of frame and everything about
// control transfers run in the USB interrupt. The main loop writes the status bits only while
// no bus interrupt can reach them (supply events before attach and after detach, attach right
// after the driver enabled the bus interrupts), so the byte-wide read-modify-writes of the
// packed status need no lock.
#include "usb/usb_device.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "usb/usb_chapter_9.h"

extern "C" {

namespace {

constexpr USB_ENDPOINT kEp0Out = 0x00;
constexpr USB_ENDPOINT kEp0In = 0x80;
constexpr USB_ENDPOINT kAllEndpoints = 0x10;  // the driver's "every endpoint" address
constexpr uint8_t kMaxDeviceAddress = 127;
constexpr uint8_t kRecipientMask = 0x1F;
constexpr uint8_t kDirectionDeviceToHost = 0x80;
// Read-write, non-blocking, exclusive.
constexpr DRV_IO_INTENT kDriverOpenIntent = static_cast<DRV_IO_INTENT>(0x0F);

}  // namespace

// The one instance, zero at reset.
static USB_DEVICE_OBJ usbDeviceInstance[USB_DEVICE_INSTANCES_NUMBER];

// ---- Helpers --------------------------------------------------------------------------------

static inline USB_DEVICE_HANDLE USB_DEVICE_HandleOf(USB_DEVICE_OBJ* dev) {
    return reinterpret_cast<USB_DEVICE_HANDLE>(dev);
}

// The client's event handler as it is recorded in the handler field of a control transfer.
static inline USB_DEVICE_CONTROL_TRANSFER_HANDLER USB_DEVICE_ClientAsHandler(
    USB_DEVICE_EVENT_HANDLER callBack) {
    return reinterpret_cast<USB_DEVICE_CONTROL_TRANSFER_HANDLER>(
        reinterpret_cast<void (*)(void)>(callBack));
}

// wTotalLength of a configuration descriptor set.
static inline uint16_t USB_DEVICE_TotalLength(const uint8_t* config) {
    return static_cast<uint16_t>(
        config[USB_CONFIGURATION_DESCRIPTOR_TOTAL_LENGTH_OFFSET] |
        (config[USB_CONFIGURATION_DESCRIPTOR_TOTAL_LENGTH_OFFSET + 1] << 8));
}

// The power source that a configuration announces, as GET_STATUS(device) reports it.
static void USB_DEVICE_PowerStateFromConfiguration(USB_DEVICE_OBJ* dev, const uint8_t* config) {
    if (config == nullptr) return;
    dev->usbDeviceStatusStruct.powerState =
        (config[USB_CONFIGURATION_DESCRIPTOR_ATTRIBUTES_OFFSET] & USB_ATTRIBUTE_SELF_POWERED) != 0U
            ? USB_DEVICE_POWER_STATE_SELF_POWERED
            : USB_DEVICE_POWER_STATE_BUS_POWERED;
}

// A registration entry serves the present speed and configuration.
static inline bool USB_DEVICE_EntryIsActive(const USB_DEVICE_OBJ* dev,
                                            const USB_DEVICE_FUNCTION_REGISTRATION_TABLE* entry) {
    return (entry->speed & dev->usbDeviceStatusStruct.usbSpeed) != 0U &&
           entry->configurationValue == dev->activeConfiguration;
}

static void USB_DEVICE_ClientEventSend(USB_DEVICE_OBJ* dev, USB_DEVICE_EVENT event,
                                       void* eventData) {
    if (dev->clientState == USB_DEVICE_CLIENT_STATUS_READY && dev->callBackFunc != nullptr) {
        dev->callBackFunc(event, eventData, dev->context);
    }
}

static inline void USB_DEVICE_Stall(USB_DEVICE_OBJ* dev) {
    USB_DEVICE_ControlStatus(USB_DEVICE_HandleOf(dev), USB_DEVICE_CONTROL_STATUS_ERROR);
}

// Sends a constant reply, cut to the request's wLength.
static void USB_DEVICE_ReplySend(USB_DEVICE_OBJ* dev, const void* data, size_t size) {
    if (size > dev->controlTransferDataStageSize) size = dev->controlTransferDataStageSize;
    USB_DEVICE_ControlSend(USB_DEVICE_HandleOf(dev), const_cast<void*>(data), size);
}

// Hands an event of the control transfer to whoever took its setup packet.
static void USB_DEVICE_ControlEventDispatch(USB_DEVICE_OBJ* dev, USB_DEVICE_EVENT event,
                                            void* eventData) {
    USB_DEVICE_CONTROL_TRANSFER_STRUCT& transfer = dev->controlTransfer;
    if (transfer.handler == nullptr) return;
    if (transfer.handler == USB_DEVICE_ClientAsHandler(dev->callBackFunc)) {
        dev->callBackFunc(event, eventData, dev->context);
    } else {
        transfer.handler(transfer.handlerIndex, event, static_cast<USB_SETUP_PACKET*>(eventData));
    }
}

// Bus reset: back to the default state with endpoint 0 alone, after the functions of the
// configuration that was active have been de-initialised. The driver has already set the bus
// address back to 0. The results of the driver calls are not looked at.
static void USB_DEVICE_BusResetSequence(USB_DEVICE_OBJ* dev) {
    USB_DEVICE_STATUS& st = dev->usbDeviceStatusStruct;
    const DRV_USB_DEVICE_INTERFACE* drv = dev->driverInterface;
    const USB_DEVICE_MASTER_DESCRIPTOR* master = dev->ptrMasterDescTable;

    st.isSuspended = 0;
    // A reset ends what the host had asked of the device before it: an address that was still
    // waiting for its status stage, and remote wakeup (both Default-state rules of USB 2.0).
    st.setAddressPending = 0;
    dev->remoteWakeupStatus = USB_DEVICE_REMOTE_WAKEUP_DISABLED;

    // The endpoint-0 requests end aborted; their callbacks ignore aborted requests.
    drv->deviceIRPCancelAll(dev->usbCDHandle, kEp0Out);
    drv->deviceIRPCancelAll(dev->usbCDHandle, kEp0In);
    // Before the speed and configuration change, so the active configuration's functions go.
    _USB_DEVICE_DeInitializeAllFunctionDrivers(dev);
    drv->deviceEndpointDisable(dev->usbCDHandle, kAllEndpoints);
    // For a control endpoint the driver sets up both directions.
    drv->deviceEndpointEnable(dev->usbCDHandle, kEp0In, USB_TRANSFER_TYPE_CONTROL,
                              USB_DEVICE_EP0_BUFFER_SIZE);
    if (dev->irpEp0Rx.status != USB_DEVICE_IRP_STATUS_PENDING &&
        dev->irpEp0Rx.status != USB_DEVICE_IRP_STATUS_IN_PROGRESS) {
        dev->irpEp0Rx.size = USB_DEVICE_EP0_BUFFER_SIZE;
        drv->deviceIRPSubmit(dev->usbCDHandle, kEp0Out, &dev->irpEp0Rx);
    }
    st.usbDeviceState = USB_DEVICE_STATE_DEFAULT;
    st.usbSpeed = drv->deviceCurrentSpeedGet(dev->usbCDHandle) & 0x07U;
    if (st.usbSpeed == USB_SPEED_HIGH) {
        dev->configDescriptorsPtr = master->highSpeedConfigDescriptorTable;
        dev->maxConfigs = master->highSpeedConfigDescriptorCount;
    } else {
        dev->configDescriptorsPtr = master->configDescriptorTable;
        dev->maxConfigs = master->configDescriptorCount;
    }
    dev->activeConfiguration = 0;
}

// ---- Module and client interface -----------------------------------------------------------

SYS_MODULE_OBJ USB_DEVICE_Initialize(const SYS_MODULE_INDEX index, const SYS_MODULE_INIT* init) {
    const USB_DEVICE_INIT* initData = reinterpret_cast<const USB_DEVICE_INIT*>(init);
    if (index >= USB_DEVICE_INSTANCES_NUMBER || initData == nullptr ||
        initData->usbMasterDescriptor == nullptr) {
        return SYS_MODULE_OBJ_INVALID;
    }
    USB_DEVICE_OBJ* dev = &usbDeviceInstance[index];
    USB_DEVICE_STATUS& st = dev->usbDeviceStatusStruct;
    const USB_DEVICE_MASTER_DESCRIPTOR* master = initData->usbMasterDescriptor;

    dev->usbDeviceInstanceState = SYS_STATUS_BUSY;
    dev->usbDevLayerIndex = index;
    st.usbDeviceState = USB_DEVICE_STATE_DETACHED;

    dev->ptrMasterDescTable = master;
    dev->registeredFuncDriverCount = initData->registeredFuncCount;
    dev->registeredFuncDrivers = initData->registeredFunctions;
    st.usbConfiguredSpeed = initData->deviceSpeed & 0x07U;

    dev->remoteWakeupStatus = USB_DEVICE_REMOTE_WAKEUP_DISABLED;
    st.powerState = USB_DEVICE_POWER_STATE_BUS_POWERED;
    // GET_STATUS(device) reports the power source that the configuration descriptor announces.
    if (master->configDescriptorCount > 0U && master->configDescriptorTable != nullptr) {
        USB_DEVICE_PowerStateFromConfiguration(dev, master->configDescriptorTable[0]);
    }
    st.setAddressPending = 0;
    st.testModePending = 0;

    // The receive request starts idle; the first bus reset submits it.
    dev->irpEp0Rx.data = dev->ep0RxBuffer;
    dev->irpEp0Rx.size = USB_DEVICE_EP0_BUFFER_SIZE;
    dev->irpEp0Rx.flags = USB_DEVICE_IRP_FLAG_DATA_COMPLETE;
    dev->irpEp0Rx.status = USB_DEVICE_IRP_STATUS_COMPLETED;
    dev->irpEp0Rx.callback = _USB_DEVICE_Ep0ReceiveCompleteCallback;
    dev->irpEp0Rx.userData = reinterpret_cast<uintptr_t>(dev);

    dev->irpEp0Tx.callback = _USB_DEVICE_Ep0TransmitCompleteCallback;
    dev->irpEp0Tx.userData = reinterpret_cast<uintptr_t>(dev);
    dev->irpEp0Tx.flags = USB_DEVICE_IRP_FLAG_DATA_COMPLETE;

    st.isSuspended = 0;
    dev->taskState = USB_DEVICE_TASK_STATE_OPENING_USBCD;
    dev->driverInterface = initData->usbDriverInterface;
    dev->driverIndex = initData->driverIndex;

    for (uint16_t i = 0; i < dev->registeredFuncDriverCount; ++i) {
        const USB_DEVICE_FUNCTION_DRIVER* driver = dev->registeredFuncDrivers[i].driver;
        if (driver != nullptr && driver->globalInitialize != nullptr) driver->globalInitialize();
    }
    return index;
}

void USB_DEVICE_Tasks(SYS_MODULE_OBJ object) {
    if (object == SYS_MODULE_OBJ_INVALID || object >= USB_DEVICE_INSTANCES_NUMBER) return;
    USB_DEVICE_OBJ* dev = &usbDeviceInstance[object];
    if (dev->usbDeviceInstanceState <= SYS_STATUS_UNINITIALIZED) return;

    if (dev->taskState == USB_DEVICE_TASK_STATE_OPENING_USBCD) {
        // Tried again on every pass until the driver gives a handle.
        dev->usbCDHandle = dev->driverInterface->open(dev->driverIndex, kDriverOpenIntent);
        if (dev->usbCDHandle != DRV_HANDLE_INVALID) {
            dev->taskState = USB_DEVICE_TASK_STATE_RUNNING;
            dev->usbDeviceInstanceState = SYS_STATUS_READY;
        }
        return;
    }

    const USB_DEVICE_STATUS& st = dev->usbDeviceStatusStruct;
    for (uint16_t i = 0; i < dev->registeredFuncDriverCount; ++i) {
        const USB_DEVICE_FUNCTION_REGISTRATION_TABLE* entry = &dev->registeredFuncDrivers[i];
        if (USB_DEVICE_EntryIsActive(dev, entry) &&
            st.usbDeviceState == USB_DEVICE_STATE_CONFIGURED && st.isSuspended == 0U &&
            entry->driver != nullptr && entry->driver->tasks != nullptr) {
            entry->driver->tasks(static_cast<SYS_MODULE_INDEX>(entry->funcDriverIndex));
        }
    }
}

USB_DEVICE_HANDLE USB_DEVICE_Open(const SYS_MODULE_INDEX index, const DRV_IO_INTENT intent) {
    (void)intent;
    if (index >= USB_DEVICE_INSTANCES_NUMBER) return USB_DEVICE_HANDLE_INVALID;
    USB_DEVICE_OBJ* dev = &usbDeviceInstance[index];
    if (dev->usbDeviceInstanceState != SYS_STATUS_READY || dev->inUse) {
        return USB_DEVICE_HANDLE_INVALID;
    }
    dev->inUse = true;
    dev->clientState = USB_DEVICE_CLIENT_STATUS_READY;
    return USB_DEVICE_HandleOf(dev);
}

USB_DEVICE_OBJ* _USB_DEVICE_ClientHandleValidate(USB_DEVICE_HANDLE deviceHandle) {
    if (deviceHandle == USB_DEVICE_HANDLE_INVALID || deviceHandle == 0U) return nullptr;
    for (USB_DEVICE_OBJ& dev : usbDeviceInstance) {
        if (USB_DEVICE_HandleOf(&dev) == deviceHandle) return dev.inUse ? &dev : nullptr;
    }
    return nullptr;
}

void USB_DEVICE_EventHandlerSet(USB_DEVICE_HANDLE usbDeviceHandle,
                                const USB_DEVICE_EVENT_HANDLER callBackFunc, uintptr_t context) {
    USB_DEVICE_OBJ* dev = _USB_DEVICE_ClientHandleValidate(usbDeviceHandle);
    if (dev == nullptr) return;
    dev->callBackFunc = callBackFunc;
    dev->context = context;
    // The driver reports the supply only to a registered handler, so supply detection (and
    // with it attaching) starts here.
    dev->driverInterface->eventHandlerSet(dev->usbCDHandle, reinterpret_cast<uintptr_t>(dev),
                                          _USB_DEVICE_EventHandler);
}

void USB_DEVICE_Attach(USB_DEVICE_HANDLE usbDeviceHandle) {
    USB_DEVICE_OBJ* dev = _USB_DEVICE_ClientHandleValidate(usbDeviceHandle);
    if (dev == nullptr) return;
    // The driver discards the bus flags raised before and enables the bus interrupts.
    dev->driverInterface->deviceAttach(dev->usbCDHandle);
    dev->usbDeviceStatusStruct.usbDeviceState = USB_DEVICE_STATE_POWERED;
}

void USB_DEVICE_Detach(USB_DEVICE_HANDLE usbDeviceHandle) {
    USB_DEVICE_OBJ* dev = _USB_DEVICE_ClientHandleValidate(usbDeviceHandle);
    if (dev == nullptr) return;
    dev->driverInterface->deviceDetach(dev->usbCDHandle);
    dev->usbDeviceStatusStruct.isSuspended = 0;
    dev->usbDeviceStatusStruct.usbDeviceState = USB_DEVICE_STATE_DETACHED;
}

USB_DEVICE_RESULT USB_DEVICE_EndpointEnable(USB_DEVICE_HANDLE usbDeviceHandle, uint8_t interface,
                                            USB_ENDPOINT_ADDRESS endpoint,
                                            USB_TRANSFER_TYPE transferType, size_t size) {
    (void)interface;
    USB_DEVICE_OBJ* dev = _USB_DEVICE_ClientHandleValidate(usbDeviceHandle);
    if (dev == nullptr) return USB_DEVICE_RESULT_ERROR_DEVICE_HANDLE_INVALID;
    return static_cast<USB_DEVICE_RESULT>(dev->driverInterface->deviceEndpointEnable(
        dev->usbCDHandle, endpoint, transferType, static_cast<uint16_t>(size)));
}

USB_DEVICE_RESULT USB_DEVICE_EndpointDisable(USB_DEVICE_HANDLE usbDeviceHandle,
                                             USB_ENDPOINT_ADDRESS endpoint) {
    USB_DEVICE_OBJ* dev = _USB_DEVICE_ClientHandleValidate(usbDeviceHandle);
    if (dev == nullptr) return USB_DEVICE_RESULT_ERROR_DEVICE_HANDLE_INVALID;
    return static_cast<USB_DEVICE_RESULT>(
        dev->driverInterface->deviceEndpointDisable(dev->usbCDHandle, endpoint));
}

USB_ERROR USB_DEVICE_IRPSubmit(USB_DEVICE_HANDLE usbDeviceHandle, USB_ENDPOINT endpointAndDirection,
                               USB_DEVICE_IRP* irp) {
    USB_DEVICE_OBJ* dev = _USB_DEVICE_ClientHandleValidate(usbDeviceHandle);
    if (dev == nullptr) return USB_ERROR_PARAMETER_INVALID;
    return dev->driverInterface->deviceIRPSubmit(dev->usbCDHandle, endpointAndDirection, irp);
}

USB_ERROR USB_DEVICE_IRPCancelAll(USB_DEVICE_HANDLE usbDeviceHandle,
                                  USB_ENDPOINT endpointAndDirection) {
    USB_DEVICE_OBJ* dev = _USB_DEVICE_ClientHandleValidate(usbDeviceHandle);
    if (dev == nullptr) return USB_ERROR_PARAMETER_INVALID;
    return dev->driverInterface->deviceIRPCancelAll(dev->usbCDHandle, endpointAndDirection);
}

// ---- Driver events ---------------------------------------------------------------------------

void _USB_DEVICE_EventHandler(uintptr_t referenceHandle, DRV_USB_EVENT eventType, void* eventData) {
    USB_DEVICE_OBJ* dev = reinterpret_cast<USB_DEVICE_OBJ*>(referenceHandle);
    if (dev->usbDeviceInstanceState <= SYS_STATUS_UNINITIALIZED) return;
    USB_DEVICE_STATUS& st = dev->usbDeviceStatusStruct;
    USB_DEVICE_EVENT_DATA_SOF sofData;

    switch (eventType) {
        case DRV_USB_EVENT_RESET_DETECT:
            USB_DEVICE_BusResetSequence(dev);
            break;
        case DRV_USB_EVENT_RESUME_DETECT:
            st.isSuspended = 0;
            break;
        case DRV_USB_EVENT_IDLE_DETECT:
            st.isSuspended = 1;
            break;
        case DRV_USB_EVENT_SOF_DETECT:
            sofData.frameNumber = dev->driverInterface->deviceSOFNumberGet(dev->usbCDHandle);
            eventData = &sofData;
            break;
        case DRV_USB_EVENT_DEVICE_SESSION_VALID:
            st.usbDeviceState = USB_DEVICE_STATE_ATTACHED;
            break;
        case DRV_USB_EVENT_DEVICE_SESSION_INVALID:
            st.usbDeviceState = USB_DEVICE_STATE_DETACHED;
            break;
        default:
            break;
    }
    // Driver and client events share their numbers.
    if (eventType != 0U) {
        USB_DEVICE_ClientEventSend(dev, static_cast<USB_DEVICE_EVENT>(eventType), eventData);
    }
}

// ---- Function drivers and the active configuration -------------------------------------------

const USB_DEVICE_FUNCTION_REGISTRATION_TABLE* _USB_DEVICE_GetFunctionDriverEntryByInterface(
    uint8_t interfaceNumber, USB_DEVICE_OBJ* usbDeviceThisInstance) {
    USB_DEVICE_OBJ* dev = usbDeviceThisInstance;
    for (uint16_t i = 0; i < dev->registeredFuncDriverCount; ++i) {
        const USB_DEVICE_FUNCTION_REGISTRATION_TABLE* entry = &dev->registeredFuncDrivers[i];
        if (USB_DEVICE_EntryIsActive(dev, entry) && interfaceNumber >= entry->interfaceNumber &&
            interfaceNumber < entry->interfaceNumber + entry->numberOfInterfaces) {
            return entry;
        }
    }
    return nullptr;
}

void _USB_DEVICE_DeInitializeAllFunctionDrivers(USB_DEVICE_OBJ* usbDeviceThisInstance) {
    USB_DEVICE_OBJ* dev = usbDeviceThisInstance;
    for (uint16_t i = 0; i < dev->registeredFuncDriverCount; ++i) {
        const USB_DEVICE_FUNCTION_REGISTRATION_TABLE* entry = &dev->registeredFuncDrivers[i];
        if (USB_DEVICE_EntryIsActive(dev, entry) && entry->driver != nullptr &&
            entry->driver->deInitialize != nullptr) {
            entry->driver->deInitialize(static_cast<SYS_MODULE_INDEX>(entry->funcDriverIndex));
        }
    }
}

bool _USB_DEVICE_FindEndpoint(USB_DEVICE_OBJ* usbDeviceThisInstance, USB_ENDPOINT endpointNumber,
                              uint8_t* interfaceNum) {
    const uint8_t* config = usbDeviceThisInstance->pActiveConfigDesc;
    if (config == nullptr) return false;
    const uint16_t total = USB_DEVICE_TotalLength(config);
    for (uint16_t offset = 0; offset < total;) {
        const uint8_t* descriptor = config + offset;
        if (descriptor[0] == 0U) return false;
        if (descriptor[1] == USB_DESCRIPTOR_INTERFACE) {
            *interfaceNum = descriptor[2];
        } else if (descriptor[1] == USB_DESCRIPTOR_ENDPOINT && descriptor[2] == endpointNumber) {
            return true;
        }
        offset = static_cast<uint16_t>(offset + descriptor[0]);
    }
    return false;
}

void _USB_DEVICE_ConfigureDevice(USB_DEVICE_OBJ* usbDeviceThisInstance) {
    USB_DEVICE_OBJ* dev = usbDeviceThisInstance;
    const uint8_t* config = dev->pActiveConfigDesc;
    const uint16_t total = USB_DEVICE_TotalLength(config);
    const USB_DEVICE_FUNCTION_REGISTRATION_TABLE* owner = nullptr;
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;

    // Every descriptor from an interface descriptor up to the next one goes to the function
    // that owns that interface; the configuration descriptor itself goes to nobody.
    for (uint16_t offset = 0; offset < total;) {
        uint8_t* descriptor = const_cast<uint8_t*>(config + offset);
        if (descriptor[0] == 0U) break;
        if (descriptor[1] == USB_DESCRIPTOR_INTERFACE) {
            interfaceNumber = descriptor[2];
            alternateSetting = descriptor[3];
            owner = _USB_DEVICE_GetFunctionDriverEntryByInterface(interfaceNumber, dev);
        }
        if (owner != nullptr && owner->driver != nullptr) {
            owner->driver->initializeByDescriptor(
                static_cast<SYS_MODULE_INDEX>(owner->funcDriverIndex), USB_DEVICE_HandleOf(dev),
                owner->funcDriverInit, interfaceNumber, alternateSetting, descriptor[1],
                descriptor);
        }
        offset = static_cast<uint16_t>(offset + descriptor[0]);
    }
}

// ---- Endpoint 0 ------------------------------------------------------------------------------

void _USB_DEVICE_Ep0ReceiveCompleteCallback(USB_DEVICE_IRP* irp) {
    USB_DEVICE_OBJ* dev = reinterpret_cast<USB_DEVICE_OBJ*>(irp->userData);
    USB_DEVICE_CONTROL_TRANSFER_STRUCT& transfer = dev->controlTransfer;

    // Only a bus reset aborts this request, and it submits it again itself.
    if (irp->status == USB_DEVICE_IRP_STATUS_ABORTED) return;

    USB_DEVICE_EVENT event;
    void* eventData = nullptr;
    bool dispatch = true;
    if (irp->status == USB_DEVICE_IRP_STATUS_SETUP) {
        if (transfer.inProgress && transfer.handler != nullptr) {
            USB_DEVICE_ControlEventDispatch(dev, USB_DEVICE_EVENT_CONTROL_TRANSFER_ABORTED,
                                            nullptr);
        }
        transfer.inProgress = true;
        transfer.answered = false;
        transfer.handler = _USB_DEVICE_ControlTransferHandler;
        transfer.handlerIndex = dev->usbDevLayerIndex;
        // An address is applied only by the status stage of its own request: a new setup
        // packet means the host has given that one up.
        dev->usbDeviceStatusStruct.setAddressPending = 0;
        event = USB_DEVICE_EVENT_CONTROL_TRANSFER_SETUP_REQUEST;
        eventData = dev->ep0RxBuffer;
    } else if (irp->size == 0U) {
        // The host's zero-length status packet ends a control read.
        transfer.inProgress = false;
        event = USB_DEVICE_EVENT_CONTROL_TRANSFER_DATA_SENT;
    } else if (transfer.inProgress) {
        // A packet of an OUT data stage.
        if (transfer.rxDataCount < transfer.expectedRxDataCount && transfer.rxBuffer != nullptr) {
            size_t n = transfer.expectedRxDataCount - transfer.rxDataCount;
            if (n > irp->size) n = irp->size;
            if (n > sizeof(dev->ep0RxBuffer)) n = sizeof(dev->ep0RxBuffer);
            memcpy(transfer.rxBuffer + transfer.rxDataCount, dev->ep0RxBuffer, n);
            transfer.rxDataCount = static_cast<uint8_t>(transfer.rxDataCount + n);
        }
        event = USB_DEVICE_EVENT_CONTROL_TRANSFER_DATA_RECEIVED;
        dispatch = transfer.rxDataCount >= transfer.expectedRxDataCount;
    } else {
        // Data while no transfer is open, for instance the request ended by an endpoint-0 stall.
        event = USB_DEVICE_EVENT_ERROR;
    }

    // The routing of a new setup packet and every answer given synchronously run here, before
    // the request is armed again, so the packet in ep0RxBuffer stays valid for the handler.
    if (dispatch) USB_DEVICE_ControlEventDispatch(dev, event, eventData);

    irp->size = USB_DEVICE_EP0_BUFFER_SIZE;
    dev->driverInterface->deviceIRPSubmit(dev->usbCDHandle, kEp0Out, irp);
}

void _USB_DEVICE_Ep0TransmitCompleteCallback(USB_DEVICE_IRP* irp) {
    USB_DEVICE_OBJ* dev = reinterpret_cast<USB_DEVICE_OBJ*>(irp->userData);
    USB_DEVICE_STATUS& st = dev->usbDeviceStatusStruct;
    if (irp->status == USB_DEVICE_IRP_STATUS_ABORTED) return;

    const bool zeroLengthSent = irp->status == USB_DEVICE_IRP_STATUS_COMPLETED && irp->size == 0U;
    if (st.setAddressPending != 0U) {
        // The host has acknowledged SET_ADDRESS's status packet, which left at the old address.
        if (zeroLengthSent) {
            dev->driverInterface->deviceAddressSet(dev->usbCDHandle, dev->deviceAddress);
            st.setAddressPending = 0;
            st.usbDeviceState = USB_DEVICE_STATE_ADDRESSED;
        }
    } else if (st.testModePending != 0U) {
        st.testModePending = 0;
        if (dev->driverInterface->deviceTestModeEnter != nullptr) {
            dev->driverInterface->deviceTestModeEnter(
                dev->usbCDHandle, static_cast<USB_TEST_MODE_SELECTORS>(st.testSelector));
        }
    }
    if (zeroLengthSent) dev->controlTransfer.inProgress = false;
}

// ---- Routing ---------------------------------------------------------------------------------

void _USB_DEVICE_ControlTransferHandler(SYS_MODULE_INDEX handlerIndex,
                                        USB_DEVICE_EVENT transferEvent,
                                        USB_SETUP_PACKET* setupPkt) {
    // The later events of the layer's own transfers need nothing.
    if (transferEvent != USB_DEVICE_EVENT_CONTROL_TRANSFER_SETUP_REQUEST) return;
    if (handlerIndex >= USB_DEVICE_INSTANCES_NUMBER) return;
    USB_DEVICE_OBJ* dev = &usbDeviceInstance[handlerIndex];

    dev->controlTransferDataStageSize = setupPkt->wLength;
    // A transmit request still queued from an earlier transfer ends aborted.
    dev->driverInterface->deviceIRPCancelAll(dev->usbCDHandle, kEp0In);

    const uint8_t requestType = setupPkt->requestInfo.type;
    switch (setupPkt->bmRequestType & kRecipientMask) {
        case USB_SETUP_RECIPIENT_DEVICE:
            if (requestType == USB_SETUP_REQUEST_TYPE_STANDARD) {
                if ((setupPkt->bmRequestType & kDirectionDeviceToHost) != 0U) {
                    _USB_DEVICE_ProcessStandardDeviceGetRequests(dev, setupPkt);
                } else {
                    _USB_DEVICE_ProcessStandardDeviceSetRequests(dev, setupPkt);
                }
            } else if (requestType == USB_SETUP_REQUEST_TYPE_VENDOR) {
                _USB_DEVICE_RedirectControlXfrToClient(
                    dev, USB_DEVICE_EVENT_CONTROL_TRANSFER_SETUP_REQUEST, setupPkt);
            } else {
                USB_DEVICE_Stall(dev);
            }
            break;
        case USB_SETUP_RECIPIENT_INTERFACE:
            _USB_DEVICE_ForwardControlXfrToFunction(dev, static_cast<uint8_t>(setupPkt->wIndex),
                                                    setupPkt);
            break;
        case USB_SETUP_RECIPIENT_ENDPOINT: {
            // The whole low byte of wIndex, direction included. Endpoint 0 OUT (address 0) is
            // served in any state and belongs to interface 0; any other address only when the
            // active configuration has it. 0x80 is in no endpoint descriptor.
            const uint8_t endpoint = static_cast<uint8_t>(setupPkt->wIndex);
            uint8_t interfaceNumber = 0;
            if (endpoint != 0U &&
                (dev->usbDeviceStatusStruct.usbDeviceState != USB_DEVICE_STATE_CONFIGURED ||
                 !_USB_DEVICE_FindEndpoint(dev, endpoint, &interfaceNumber))) {
                USB_DEVICE_Stall(dev);
            } else if (requestType == USB_SETUP_REQUEST_TYPE_STANDARD) {
                _USB_DEVICE_ProcessStandardEndpointRequest(dev, interfaceNumber, setupPkt);
            } else {
                _USB_DEVICE_ForwardControlXfrToFunction(dev, interfaceNumber, setupPkt);
            }
            break;
        }
        case USB_SETUP_RECIPIENT_OTHER:
            _USB_DEVICE_RedirectControlXfrToClient(
                dev, USB_DEVICE_EVENT_CONTROL_TRANSFER_SETUP_REQUEST, setupPkt);
            break;
        default:  // reserved recipients
            USB_DEVICE_Stall(dev);
            break;
    }
}

void _USB_DEVICE_ForwardControlXfrToFunction(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                             uint8_t interfaceNumber, USB_SETUP_PACKET* setupPkt) {
    USB_DEVICE_OBJ* dev = usbDeviceThisInstance;
    // Entries match only the active configuration: before SET_CONFIGURATION nobody owns one.
    const USB_DEVICE_FUNCTION_REGISTRATION_TABLE* entry =
        _USB_DEVICE_GetFunctionDriverEntryByInterface(interfaceNumber, dev);
    if (entry == nullptr) {
        USB_DEVICE_Stall(dev);
    } else if (entry->driver == nullptr || entry->driver->controlTransferNotification == nullptr) {
        _USB_DEVICE_RedirectControlXfrToClient(dev, USB_DEVICE_EVENT_CONTROL_TRANSFER_SETUP_REQUEST,
                                               setupPkt);
    } else {
        USB_DEVICE_CONTROL_TRANSFER_STRUCT& transfer = dev->controlTransfer;
        transfer.handler = entry->driver->controlTransferNotification;
        transfer.handlerIndex = static_cast<SYS_MODULE_INDEX>(entry->funcDriverIndex);
        transfer.handler(transfer.handlerIndex, USB_DEVICE_EVENT_CONTROL_TRANSFER_SETUP_REQUEST,
                         setupPkt);
    }
}

void _USB_DEVICE_RedirectControlXfrToClient(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                            USB_DEVICE_EVENT event, USB_SETUP_PACKET* setupPkt) {
    USB_DEVICE_OBJ* dev = usbDeviceThisInstance;
    dev->controlTransfer.handler = USB_DEVICE_ClientAsHandler(dev->callBackFunc);
    dev->controlTransfer.handlerIndex = dev->usbDevLayerIndex;
    USB_DEVICE_ClientEventSend(dev, event, setupPkt);
    // A request that nobody answers while it is being handed over gets a Request Error, so the
    // host is not left to time out.
    if (!dev->controlTransfer.answered) USB_DEVICE_Stall(dev);
}

// ---- Standard requests -----------------------------------------------------------------------

void _USB_DEVICE_ProcessStandardDeviceGetRequests(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                                  USB_SETUP_PACKET* setupPkt) {
    USB_DEVICE_OBJ* dev = usbDeviceThisInstance;
    const USB_DEVICE_STATUS& st = dev->usbDeviceStatusStruct;
    const USB_DEVICE_MASTER_DESCRIPTOR* master = dev->ptrMasterDescTable;
    const uint8_t* data = nullptr;
    size_t size = 0;

    switch (setupPkt->bRequest) {
        case USB_REQUEST_GET_DESCRIPTOR:
            switch (setupPkt->bDescriptorType) {
                case USB_DESCRIPTOR_DEVICE:
                    data = reinterpret_cast<const uint8_t*>(st.usbSpeed == USB_SPEED_HIGH
                                                                ? master->highSpeedDeviceDescriptor
                                                                : master->deviceDescriptor);
                    size = sizeof(USB_DEVICE_DESCRIPTOR);
                    break;
                case USB_DESCRIPTOR_CONFIGURATION: {
                    const uint8_t index = setupPkt->bDscIndex;
                    if (index < dev->maxConfigs && dev->configDescriptorsPtr != nullptr &&
                        dev->configDescriptorsPtr[index] != nullptr) {
                        data = dev->configDescriptorsPtr[index];
                        size = USB_DEVICE_TotalLength(data);
                    }
                    break;
                }
                case USB_DESCRIPTOR_STRING:
                    size = _USB_DEVICE_GetStringDescriptorRequestProcess(master, setupPkt, &data);
                    break;
                case USB_DESCRIPTOR_DEVICE_QUALIFIER:
                    // Only a device that also runs at high speed has one: the other speed's.
                    if (st.usbConfiguredSpeed == USB_SPEED_HIGH) {
                        data = reinterpret_cast<const uint8_t*>(
                            st.usbSpeed == USB_SPEED_HIGH ? master->fullSpeedDeviceQualifier
                                                          : master->highSpeedDeviceQualifier);
                        size = sizeof(USB_DEVICE_QUALIFIER);
                    }
                    break;
                case USB_DESCRIPTOR_OTHER_SPEED:
                    if (st.usbConfiguredSpeed == USB_SPEED_HIGH) {
                        _USB_DEVICE_Other_Speed_Descriptor_Request(dev, setupPkt);
                        return;
                    }
                    break;
                default:
                    break;
            }
            break;
        case USB_REQUEST_GET_CONFIGURATION:
            data = &dev->activeConfiguration;
            size = 1;
            break;
        case USB_REQUEST_GET_STATUS:
            // wIndex and wValue are not looked at.
            dev->getStatusResponse.status = 0;
            dev->getStatusResponse.selfPowered = st.powerState;
            dev->getStatusResponse.remoteWakeup = dev->remoteWakeupStatus;
            data = reinterpret_cast<const uint8_t*>(&dev->getStatusResponse);
            size = sizeof(dev->getStatusResponse);
            break;
        default:
            break;
    }

    if (data == nullptr) {
        USB_DEVICE_Stall(dev);
    } else {
        USB_DEVICE_ReplySend(dev, data, size);
    }
}

uint16_t _USB_DEVICE_GetStringDescriptorRequestProcess(
    const USB_DEVICE_MASTER_DESCRIPTOR* ptrMasterDescTable, USB_SETUP_PACKET* setupPkt,
    const uint8_t** pDescriptorString) {
    const uint8_t count = ptrMasterDescTable->stringDescCount;
    const USB_DEVICE_STRING_DESCRIPTORS_TABLE* table = ptrMasterDescTable->stringDescriptorTable;
    if (count == 0U || table == nullptr || table[0] == nullptr) return 0;

    // Entry 0 lists the languages after its two header bytes.
    const uint8_t* languages = table[0];
    const uint8_t numLanguages =
        languages[0] >= 2U ? static_cast<uint8_t>((languages[0] - 2U) / 2U) : 0U;
    const uint8_t perLanguage =
        numLanguages != 0U ? static_cast<uint8_t>((count - 1U) / numLanguages) : 0U;
    const uint8_t index = setupPkt->bDscIndex;
    if (index > perLanguage) return 0;
    if (index == 0U) {
        *pDescriptorString = languages;
        return languages[0];
    }
    // Language k (in the order of entry 0) owns the entries k * perLanguage + 1 to
    // (k + 1) * perLanguage; with one language, string i is entry i.
    for (uint8_t k = 0; k < numLanguages; ++k) {
        const uint16_t langId =
            static_cast<uint16_t>(languages[2U + 2U * k] | (languages[3U + 2U * k] << 8));
        if (langId != setupPkt->wLangID) continue;
        const unsigned entry = k * perLanguage + index;
        if (entry >= count || table[entry] == nullptr) return 0;
        *pDescriptorString = table[entry];
        return table[entry][0];
    }
    return 0;
}

void _USB_DEVICE_Other_Speed_Descriptor_Request(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                                USB_SETUP_PACKET* setupPkt) {
    (void)setupPkt;
    // The stored configuration sets carry the CONFIGURATION type and no copy of them is kept to
    // restate one as the other speed's, so the request gets a Request Error.
    USB_DEVICE_Stall(usbDeviceThisInstance);
}

// SET_CONFIGURATION; gives the answer to send.
static USB_DEVICE_CONTROL_STATUS USB_DEVICE_SetConfiguration(USB_DEVICE_OBJ* dev,
                                                             USB_SETUP_PACKET* setupPkt) {
    USB_DEVICE_STATUS& st = dev->usbDeviceStatusStruct;
    const uint8_t value = setupPkt->bConfigurationValue;

    if (setupPkt->wValue == 0U && st.usbDeviceState == USB_DEVICE_STATE_CONFIGURED) {
        dev->event = USB_DEVICE_EVENT_DECONFIGURED;
        // activeConfiguration still names the old configuration, whose functions are found.
        _USB_DEVICE_DeInitializeAllFunctionDrivers(dev);
        dev->activeConfiguration = 0;
        st.usbDeviceState = USB_DEVICE_STATE_ADDRESSED;
        USB_DEVICE_ClientEventSend(dev, USB_DEVICE_EVENT_DECONFIGURED, nullptr);
        return USB_DEVICE_CONTROL_STATUS_OK;
    }
    if (value == dev->activeConfiguration) return USB_DEVICE_CONTROL_STATUS_OK;

    for (uint8_t i = 0; i < dev->maxConfigs && dev->configDescriptorsPtr != nullptr; ++i) {
        const uint8_t* config = dev->configDescriptorsPtr[i];
        if (config == nullptr || config[USB_CONFIGURATION_DESCRIPTOR_VALUE_OFFSET] != value) {
            continue;
        }
        dev->pActiveConfigDesc = config;
        dev->activeConfiguration = value;
        USB_DEVICE_PowerStateFromConfiguration(dev, config);
        _USB_DEVICE_ConfigureDevice(dev);
        st.usbDeviceState = USB_DEVICE_STATE_CONFIGURED;
        // The client hears it before the status stage.
        USB_DEVICE_EVENT_DATA_CONFIGURED configured = {.configurationValue = value};
        USB_DEVICE_ClientEventSend(dev, USB_DEVICE_EVENT_CONFIGURED, &configured);
        return USB_DEVICE_CONTROL_STATUS_OK;
    }
    return USB_DEVICE_CONTROL_STATUS_ERROR;
}

void _USB_DEVICE_ProcessStandardDeviceSetRequests(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                                  USB_SETUP_PACKET* setupPkt) {
    USB_DEVICE_OBJ* dev = usbDeviceThisInstance;
    USB_DEVICE_STATUS& st = dev->usbDeviceStatusStruct;
    USB_DEVICE_CONTROL_STATUS answer = USB_DEVICE_CONTROL_STATUS_ERROR;

    // Every request served here has no data stage; one that carries one is malformed.
    if (setupPkt->wLength == 0U) {
        switch (setupPkt->bRequest) {
            case USB_REQUEST_CLEAR_FEATURE:
                if (setupPkt->wValue == USB_FEATURE_SELECTOR_DEVICE_REMOTE_WAKEUP) {
                    dev->remoteWakeupStatus = USB_DEVICE_REMOTE_WAKEUP_DISABLED;
                    answer = USB_DEVICE_CONTROL_STATUS_OK;
                }
                break;
            case USB_REQUEST_SET_FEATURE:
                if (setupPkt->wValue == USB_FEATURE_SELECTOR_DEVICE_REMOTE_WAKEUP) {
                    dev->remoteWakeupStatus = USB_DEVICE_REMOTE_WAKEUP_ENABLED;
                    answer = USB_DEVICE_CONTROL_STATUS_OK;
                } else if (setupPkt->wValue == USB_FEATURE_SELECTOR_TEST_MODE &&
                           st.usbSpeed == USB_SPEED_HIGH) {
                    // Entered once the status packet has gone out.
                    st.testSelector = setupPkt->W_Index.HB;
                    st.testModePending = 1;
                    answer = USB_DEVICE_CONTROL_STATUS_OK;
                }
                break;
            case USB_REQUEST_SET_ADDRESS:
                // Applied once the status packet has gone out, at the old address.
                if (setupPkt->wValue <= kMaxDeviceAddress) {
                    dev->deviceAddress = setupPkt->bDevADR;
                    st.setAddressPending = 1;
                    answer = USB_DEVICE_CONTROL_STATUS_OK;
                }
                break;
            case USB_REQUEST_SET_CONFIGURATION:
                answer = USB_DEVICE_SetConfiguration(dev, setupPkt);
                break;
            default:  // SET_DESCRIPTOR and unknown requests
                break;
        }
    }
    USB_DEVICE_ControlStatus(USB_DEVICE_HandleOf(dev), answer);
}

void _USB_DEVICE_ProcessStandardEndpointRequest(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                                uint8_t interfaceNumber,
                                                USB_SETUP_PACKET* setupPkt) {
    (void)interfaceNumber;
    USB_DEVICE_OBJ* dev = usbDeviceThisInstance;
    const DRV_USB_DEVICE_INTERFACE* drv = dev->driverInterface;
    const USB_ENDPOINT endpoint = static_cast<USB_ENDPOINT>(setupPkt->wIndex);
    const bool haltFeature = setupPkt->wValue == USB_FEATURE_SELECTOR_ENDPOINT_HALT &&
                             setupPkt->wLength == 0U;  // no data stage

    switch (setupPkt->bRequest) {
        case USB_REQUEST_GET_STATUS:
            dev->getStatusResponse.status = 0;
            dev->getStatusResponse.endPointHalt =
                drv->deviceEndpointIsStalled(dev->usbCDHandle, endpoint) ? 1U : 0U;
            USB_DEVICE_ReplySend(dev, &dev->getStatusResponse, sizeof(dev->getStatusResponse));
            break;
        case USB_REQUEST_CLEAR_FEATURE:
            if (!haltFeature) {
                USB_DEVICE_Stall(dev);
                break;
            }
            // The driver also returns the data toggle to DATA0 and ends the queued requests.
            drv->deviceEndpointStallClear(dev->usbCDHandle, endpoint);
            USB_DEVICE_ControlStatus(USB_DEVICE_HandleOf(dev), USB_DEVICE_CONTROL_STATUS_OK);
            break;
        case USB_REQUEST_SET_FEATURE:
            if (!haltFeature) {
                USB_DEVICE_Stall(dev);
                break;
            }
            drv->deviceEndpointStall(dev->usbCDHandle, endpoint);
            USB_DEVICE_ControlStatus(USB_DEVICE_HandleOf(dev), USB_DEVICE_CONTROL_STATUS_OK);
            break;
        default:  // SYNCH_FRAME (no isochronous endpoint) and unknown requests
            USB_DEVICE_Stall(dev);
            break;
    }
}

// ---- Answers -----------------------------------------------------------------------------------

USB_DEVICE_CONTROL_TRANSFER_RESULT USB_DEVICE_ControlSend(USB_DEVICE_HANDLE hClient, void* data,
                                                          size_t length) {
    USB_DEVICE_OBJ* dev = _USB_DEVICE_ClientHandleValidate(hClient);
    if (dev == nullptr) return USB_DEVICE_CONTROL_TRANSFER_RESULT_FAILED;
    dev->irpEp0Tx.data = data;
    dev->irpEp0Tx.size = static_cast<uint32_t>(length);
    // Less than the host asked for: the driver ends a data stage of whole packets with a
    // zero-length packet. Exactly what it asked for: no closing packet.
    if (length == dev->controlTransferDataStageSize) {
        dev->irpEp0Tx.flags = USB_DEVICE_IRP_FLAG_DATA_PENDING;
    } else if (length < dev->controlTransferDataStageSize) {
        dev->irpEp0Tx.flags = USB_DEVICE_IRP_FLAG_DATA_COMPLETE;
    }
    dev->controlTransfer.answered = true;
    dev->driverInterface->deviceIRPSubmit(dev->usbCDHandle, kEp0In, &dev->irpEp0Tx);
    return USB_DEVICE_CONTROL_TRANSFER_RESULT_SUCCESS;
}

USB_DEVICE_CONTROL_TRANSFER_RESULT USB_DEVICE_ControlStatus(USB_DEVICE_HANDLE handle,
                                                            USB_DEVICE_CONTROL_STATUS status) {
    USB_DEVICE_OBJ* dev = _USB_DEVICE_ClientHandleValidate(handle);
    if (dev == nullptr) return USB_DEVICE_CONTROL_TRANSFER_RESULT_FAILED;
    dev->controlTransfer.inProgress = false;
    dev->controlTransfer.answered = true;
    if (status == USB_DEVICE_CONTROL_STATUS_ERROR) {
        // The driver stalls both directions of endpoint 0; the next setup packet clears it.
        dev->driverInterface->deviceEndpointStall(dev->usbCDHandle, kEp0In);
    } else {
        // The zero-length IN status packet.
        dev->irpEp0Tx.data = nullptr;
        dev->irpEp0Tx.size = 0;
        dev->driverInterface->deviceIRPSubmit(dev->usbCDHandle, kEp0In, &dev->irpEp0Tx);
    }
    return USB_DEVICE_CONTROL_TRANSFER_RESULT_SUCCESS;
}

}  // extern "C"
