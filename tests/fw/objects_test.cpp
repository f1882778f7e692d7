// The delivered relocatable objects and the images carry the system's own names with C linkage,
// and the images have no static constructors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/elf_image.hpp"

namespace {

struct ObjectCase {
    const char* object;
    std::vector<const char*> functions;
};

std::string objectPath(const std::string& name) {
    return std::string(TAG7_FW_DIR) + "/objects/" + name + ".o";
}

class DeliveredObject : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(DeliveredObject, DefinesItsOperationsUnderTheirOwnNames) {
    const auto img = zsim::ElfImage::load(objectPath(GetParam().object));
    for (const char* fn : GetParam().functions) {
        const auto sym = img.find(fn);
        ASSERT_TRUE(sym.has_value()) << fn << " missing from " << GetParam().object << ".o";
        EXPECT_TRUE(sym->function) << fn;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Objects, DeliveredObject,
    ::testing::Values(
        ObjectCase{"main",
                   {"main", "dummy_scl", "TC1_CH0_TimerInterruptHandler",
                    "TC0_CH0_TimerInterruptHandler", "SYSTICK_EventHandler", "SERCOM2_I2C_Callback",
                    "SERCOM3_I2C_Callback", "RTCC_MFP_Handler", "rtcc_rd", "rtcc_wr",
                    "rtcc_eeprom_rd", "rtcc_eeprom_wr", "getSystemDateTime", "RtccWeekDay"}},
        ObjectCase{"app",
                   {"APP_Initialize", "APP_Tasks", "APP_USBDeviceEventHandler",
                    "APP_USBDeviceHIDEventHandler"}},
        ObjectCase{"__accel7_driver", {"accel7_writeByte", "accel7_init", "accel7_getAxisXYZ"}},
        ObjectCase{"startup_qvtc", {"Reset_Handler"}},
        ObjectCase{"plib_clock", {"CLOCK_Initialize"}},
        ObjectCase{"plib_nvmctrl", {"NVMCTRL_Initialize"}},
        ObjectCase{"plib_port", {"PORT_Initialize"}}, ObjectCase{"plib_nvic", {"NVIC_Initialize"}},
        ObjectCase{"plib_eic",
                   {"EIC_Initialize", "EIC_CallbackRegister", "EIC_EXTINT_7_InterruptHandler"}},
        ObjectCase{"plib_systick",
                   {"SYSTICK_TimerInitialize", "SYSTICK_TimerStart", "SYSTICK_TimerCallbackSet",
                    "SYSTICK_DelayMs", "SysTick_Handler"}},
        ObjectCase{"plib_tc0",
                   {"TC0_TimerInitialize", "TC0_TimerStart", "TC0_TimerCallbackRegister",
                    "TC0_TimerInterruptHandler"}},
        ObjectCase{"plib_tc1",
                   {"TC1_TimerInitialize", "TC1_TimerStart", "TC1_TimerCallbackRegister",
                    "TC1_TimerInterruptHandler"}},
        ObjectCase{"plib_tcc1", {"TCC1_PWMInitialize", "TCC1_PWMStart", "TCC1_PWMStop"}},
        ObjectCase{"plib_sercom2_i2c",
                   {"SERCOM2_I2C_Initialize", "SERCOM2_I2C_CallbackRegister", "SERCOM2_I2C_Write",
                    "SERCOM2_I2C_WriteRead", "SERCOM2_I2C_IsBusy", "SERCOM2_I2C_ErrorGet",
                    "SERCOM2_I2C_InterruptHandler", "SERCOM2_I2C_InitiateTransfer",
                    "SERCOM2_I2C_InitiateRead"}},
        ObjectCase{
            "plib_sercom3_i2c",
            {"SERCOM3_I2C_Initialize", "SERCOM3_I2C_CallbackRegister", "SERCOM3_I2C_WriteRead",
             "SERCOM3_I2C_IsBusy", "SERCOM3_I2C_ErrorGet", "SERCOM3_I2C_InterruptHandler"}},
        ObjectCase{"plib_sercom5_spi", {"SERCOM5_SPI_Initialize"}},
        ObjectCase{"plib_adc0",
                   {"ADC0_Initialize", "ADC0_Enable", "ADC0_ChannelSelect", "ADC0_ConversionStart",
                    "ADC0_ConversionStatusGet", "ADC0_ConversionResultGet"}},
        ObjectCase{"drv_usbfsv1",
                   {"DRV_USBFSV1_Initialize", "DRV_USBFSV1_Tasks", "DRV_USBFSV1_Tasks_ISR",
                    "DRV_USBFSV1_OTHER_Handler", "DRV_USBFSV1_SOF_HSOF_Handler",
                    "DRV_USBFSV1_TRCPT0_Handler", "DRV_USBFSV1_TRCPT1_Handler", "DRV_USBFSV1_Open",
                    "DRV_USBFSV1_Close", "DRV_USBFSV1_ClientEventCallBackSet",
                    "DRV_USBFSV1_Deinitialize", "DRV_USBFSV1_Status", "DRV_USBFSV1_USB_Handler",
                    "DRV_USBFSV1_HOST_Resume", "DRV_USBFSV1_HOST_Suspend"}},
        ObjectCase{"drv_usbfsv1_device",
                   {"DRV_USBFSV1_DEVICE_AddressSet",
                    "DRV_USBFSV1_DEVICE_CurrentSpeedGet",
                    "DRV_USBFSV1_DEVICE_SOFNumberGet",
                    "DRV_USBFSV1_DEVICE_Attach",
                    "DRV_USBFSV1_DEVICE_Detach",
                    "DRV_USBFSV1_DEVICE_EndpointEnable",
                    "DRV_USBFSV1_DEVICE_EndpointDisable",
                    "DRV_USBFSV1_DEVICE_EndpointStall",
                    "DRV_USBFSV1_DEVICE_EndpointStallClear",
                    "DRV_USBFSV1_DEVICE_EndpointIsEnabled",
                    "DRV_USBFSV1_DEVICE_EndpointIsStalled",
                    "DRV_USBFSV1_DEVICE_IRPSubmit",
                    "DRV_USBFSV1_DEVICE_IRPCancel",
                    "DRV_USBFSV1_DEVICE_IRPCancelAll",
                    "DRV_USBFSV1_DEVICE_RemoteWakeupStart",
                    "DRV_USBFSV1_DEVICE_RemoteWakeupStop",
                    "_DRV_USBFSV1_DEVICE_Initialize",
                    "_DRV_USBFSV1_DEVICE_Tasks_ISR",
                    "_DRV_USBFSV1_DEVICE_EndpointObjectEnable",
                    "_DRV_USBFSV1_DEVICE_IRPQueueFlush"}}),
    [](const ::testing::TestParamInfo<ObjectCase>& info) {
        std::string n = info.param.object;
        for (char& c : n)
            if (c == '_') c = 'x';
        return n;
    });

struct DataCase {
    const char* object;
    const char* name;
    uint32_t size;  // 0: any
};

class DeliveredData : public ::testing::TestWithParam<DataCase> {};

// The USB controller driver's statics and constant tables: the driver object, the endpoint
// objects, the two 64-byte endpoint-0 buffers, the two maps and the 20-slot table of operations.
TEST_P(DeliveredData, DefinesItsDataUnderItsOwnName) {
    const auto img = zsim::ElfImage::load(objectPath(GetParam().object));
    const auto sym = img.find(GetParam().name);
    ASSERT_TRUE(sym.has_value()) << GetParam().name << " missing from " << GetParam().object;
    EXPECT_FALSE(sym->function);
    if (GetParam().size != 0) {
        EXPECT_EQ(sym->size, GetParam().size) << GetParam().name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    UsbDriver, DeliveredData,
    ::testing::Values(DataCase{"drv_usbfsv1_device", "gDrvUSBFSV1DeviceInterface", 20 * 4},
                      DataCase{"drv_usbfsv1_device", "gDrvEP0BufferBank0", 64},
                      DataCase{"drv_usbfsv1_device", "gDrvEP0BufferBank1", 64},
                      DataCase{"drv_usbfsv1_device", "gDrvUSBFSV1DeviceSpeedMap", 4},
                      DataCase{"drv_usbfsv1_device", "gDrvUSBFSV1DeviceEndpointTypeMap", 8},
                      DataCase{"drv_usbfsv1_device", "gDrvUSBEndpointObjects", 2 * 2 * 8},
                      DataCase{"drv_usbfsv1", "gDrvUSBObj", 0}),
    [](const ::testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

class Image : public ::testing::TestWithParam<std::string> {};

TEST_P(Image, HasNoStaticConstructorsAndKeepsTheUserRow) {
    const auto img =
        zsim::ElfImage::load(std::string(TAG7_FW_DIR) + "/zorvik-tag7-" + GetParam() + ".elf");
    bool userRow[3] = {};
    for (const auto& s : img.sections()) {
        EXPECT_NE(s.name, ".init_array") << "static initialisers in the image";
        EXPECT_NE(s.name, ".ctors");
        for (int i = 0; i < 3; ++i)
            if (s.name == "__config_0080400" + std::to_string(4 * i)) userRow[i] = true;
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(userRow[i]) << "user-row word " << i;
    uint32_t words[3] = {};
    ASSERT_TRUE(img.read(0x00804000, words, sizeof words));
    EXPECT_EQ(words[0], 0x3C001239u);
    EXPECT_EQ(words[1], 0x2AA80080u);
    EXPECT_EQ(words[2], 0xFFFFFFFFu);
    for (const char* name :
         {"SYS_Initialize", "SYS_Tasks", "SERCOM0_USART_Write", "TC0_TimerStart", "Dummy_Handler",
          "showimage", "showLcdTime", "Lcd_Init", "LCD_Clear", "LCD_ShowString"})
        EXPECT_TRUE(img.find(name).has_value()) << name;
    // The USB controller driver: initialised, polled and entered by the four vector entries;
    // its operations that nothing calls stay in its object only.
    for (const char* name : {"DRV_USBFSV1_Initialize", "DRV_USBFSV1_Tasks", "DRV_USBFSV1_Tasks_ISR",
                             "_DRV_USBFSV1_DEVICE_Tasks_ISR", "DRV_USBFSV1_OTHER_Handler",
                             "DRV_USBFSV1_SOF_HSOF_Handler", "DRV_USBFSV1_TRCPT0_Handler",
                             "DRV_USBFSV1_TRCPT1_Handler"})
        EXPECT_TRUE(img.find(name).has_value()) << name;
    for (const char* name :
         {"DRV_USBFSV1_Deinitialize", "DRV_USBFSV1_Status", "DRV_USBFSV1_USB_Handler",
          "DRV_USBFSV1_HOST_Resume", "DRV_USBFSV1_HOST_Suspend"})
        EXPECT_FALSE(img.find(name).has_value()) << name << " linked into the image";
    EXPECT_TRUE(img.find("exception_table").has_value());
    EXPECT_EQ(img.find("asc2_1608")->size, 1520u);
}

INSTANTIATE_TEST_SUITE_P(Images, Image, ::testing::Values("debug", "production"));

}  // namespace
