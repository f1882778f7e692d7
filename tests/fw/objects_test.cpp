// The delivered relocatable objects and the images carry the system's own names with C linkage,
// and the images have no static constructors.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/elf_image.hpp"

namespace {

struct ObjectCase {
    const char* object;
    std::vector<const char*> functions;
    // Operations that exist only in the object: no image contains them.
    std::vector<const char*> objectOnly = {};
};

std::string objectPath(const std::string& name) {
    return std::string(TAG7_FW_DIR) + "/objects/" + name + ".o";
}

std::string imageFile(const std::string& variant) {
    return std::string(TAG7_FW_DIR) + "/zorvik-tag7-" + variant + ".elf";
}

const std::vector<ObjectCase>& objectCases() {
    static const std::vector<ObjectCase> cases = {
        {"main",
         {"main", "dummy_scl", "TC1_CH0_TimerInterruptHandler", "TC0_CH0_TimerInterruptHandler",
          "SYSTICK_EventHandler", "SERCOM2_I2C_Callback", "SERCOM3_I2C_Callback",
          "RTCC_MFP_Handler", "rtcc_rd", "rtcc_wr", "rtcc_eeprom_rd", "rtcc_eeprom_wr",
          "getSystemDateTime", "RtccWeekDay"}},
        {"app",
         {"APP_Initialize", "APP_Tasks", "APP_USBDeviceEventHandler",
          "APP_USBDeviceHIDEventHandler"}},
        {"__accel7_driver",
         {"accel7_writeByte", "accel7_readByte", "accel7_init", "accel7_getAxisXYZ"},
         {"accel7_getAxis", "accel7_getInterruptState"}},
        {"startup_qvtc", {"Reset_Handler"}},
        {"plib_clock", {"CLOCK_Initialize"}},
        {"plib_nvmctrl",
         {"NVMCTRL_Initialize"},
         {"NVMCTRL_Read", "NVMCTRL_SetWriteMode", "NVMCTRL_QuadWordWrite",
          "NVMCTRL_DoubleWordWrite", "NVMCTRL_PageWrite", "NVMCTRL_BlockErase", "NVMCTRL_ErrorGet",
          "NVMCTRL_StatusGet", "NVMCTRL_IsBusy", "NVMCTRL_RegionLock", "NVMCTRL_RegionUnlock",
          "NVMCTRL_RegionLockStatusGet", "NVMCTRL_SmartEEPROM_IsBusy",
          "NVMCTRL_SmartEEPROMStatusGet", "NVMCTRL_SmartEEPROM_IsActiveSectorFull",
          "NVMCTRL_BankSwap", "NVMCTRL_SmartEEPROMSectorReallocate",
          "NVMCTRL_SmartEEPROMFlushPageBuffer"}},
        {"plib_port",
         {"PORT_Initialize"},
         {"PORT_GroupRead", "PORT_GroupWrite", "PORT_GroupLatchRead", "PORT_GroupSet",
          "PORT_GroupClear", "PORT_GroupToggle", "PORT_GroupInputEnable",
          "PORT_GroupOutputEnable"}},
        {"plib_nvic", {"NVIC_Initialize"}},
        {"plib_eic",
         {"EIC_Initialize", "EIC_CallbackRegister", "EIC_EXTINT_7_InterruptHandler"},
         {"EIC_InterruptEnable", "EIC_InterruptDisable"}},
        {"plib_cmcc",
         {},
         {"CMCC_Disable", "CMCC_EnableICache", "CMCC_DisableICache", "CMCC_EnableDCache",
          "CMCC_DisableDCache", "CMCC_InvalidateAll"}},
        {"libc_syscalls", {}, {"_exit"}},
        {"plib_systick",
         {"SYSTICK_TimerInitialize", "SYSTICK_TimerStart", "SYSTICK_TimerCallbackSet",
          "SYSTICK_DelayMs", "SysTick_Handler"},
         {"SYSTICK_TimerRestart", "SYSTICK_TimerStop", "SYSTICK_TimerPeriodSet",
          "SYSTICK_TimerPeriodGet", "SYSTICK_TimerCounterGet", "SYSTICK_TimerFrequencyGet"}},
        {"plib_tc0",
         {"TC0_TimerInitialize", "TC0_TimerStart", "TC0_TimerCallbackRegister",
          "TC0_TimerInterruptHandler"},
         {"TC0_TimerStop", "TC0_TimerFrequencyGet", "TC0_Timer16bitCounterGet",
          "TC0_Timer16bitCounterSet", "TC0_Timer16bitPeriodSet", "TC0_Timer16bitPeriodGet"}},
        {"plib_tc1",
         {"TC1_TimerInitialize", "TC1_TimerStart", "TC1_TimerCallbackRegister",
          "TC1_TimerInterruptHandler"},
         {"TC1_TimerStop", "TC1_TimerFrequencyGet", "TC1_Timer16bitCounterGet",
          "TC1_Timer16bitCounterSet", "TC1_Timer16bitPeriodSet", "TC1_Timer16bitPeriodGet"}},
        {"plib_tcc1",
         {"TCC1_PWMInitialize", "TCC1_PWMStart", "TCC1_PWMStop"},
         {"TCC1_PWM24bitPeriodSet", "TCC1_PWM24bitPeriodGet", "TCC1_PWMDeadTimeSet",
          "TCC1_PWMPatternSet", "TCC1_PWM24bitCounterSet", "TCC1_PWMForceUpdate",
          "TCC1_PWMPeriodInterruptEnable", "TCC1_PWMPeriodInterruptDisable",
          "TCC1_PWMInterruptStatusGet"}},
        {"plib_sercom2_i2c",
         {"SERCOM2_I2C_Initialize", "SERCOM2_I2C_CallbackRegister", "SERCOM2_I2C_Write",
          "SERCOM2_I2C_WriteRead", "SERCOM2_I2C_IsBusy", "SERCOM2_I2C_ErrorGet",
          "SERCOM2_I2C_InterruptHandler", "SERCOM2_I2C_InitiateTransfer",
          "SERCOM2_I2C_InitiateRead"},
         {"SERCOM2_I2C_Read"}},
        {"plib_sercom3_i2c",
         {"SERCOM3_I2C_Initialize", "SERCOM3_I2C_CallbackRegister", "SERCOM3_I2C_WriteRead",
          "SERCOM3_I2C_IsBusy", "SERCOM3_I2C_ErrorGet", "SERCOM3_I2C_InterruptHandler"},
         {"SERCOM3_I2C_Read", "SERCOM3_I2C_Write"}},
        {"plib_sercom5_spi",
         {"SERCOM5_SPI_Initialize"},
         {"SERCOM5_SPI_TransferSetup", "SERCOM5_SPI_WriteRead", "SERCOM5_SPI_Write",
          "SERCOM5_SPI_Read"}},
        {"plib_adc0",
         {"ADC0_Initialize", "ADC0_Enable", "ADC0_ChannelSelect", "ADC0_ConversionStart",
          "ADC0_ConversionStatusGet", "ADC0_ConversionResultGet"},
         {"ADC0_Disable", "ADC0_ComparisonWindowSet", "ADC0_WindowModeSet",
          "ADC0_LastConversionResultGet"}},
        // The USB controller driver's common module.
        {"drv_usbfsv1",
         {"DRV_USBFSV1_Initialize", "DRV_USBFSV1_Tasks", "DRV_USBFSV1_Tasks_ISR",
          "DRV_USBFSV1_OTHER_Handler", "DRV_USBFSV1_SOF_HSOF_Handler", "DRV_USBFSV1_TRCPT0_Handler",
          "DRV_USBFSV1_TRCPT1_Handler", "DRV_USBFSV1_Open", "DRV_USBFSV1_Close",
          "DRV_USBFSV1_ClientEventCallBackSet"},
         {"DRV_USBFSV1_Deinitialize", "DRV_USBFSV1_Status", "DRV_USBFSV1_USB_Handler",
          "DRV_USBFSV1_HOST_Resume", "DRV_USBFSV1_HOST_Suspend"}},
    };
    return cases;
}

class DeliveredObject : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(DeliveredObject, DefinesItsOperationsUnderTheirOwnNames) {
    const auto img = zsim::ElfImage::load(objectPath(GetParam().object));
    for (const auto* list : {&GetParam().functions, &GetParam().objectOnly}) {
        for (const char* fn : *list) {
            const auto sym = img.find(fn);
            ASSERT_TRUE(sym.has_value()) << fn << " missing from " << GetParam().object << ".o";
            EXPECT_TRUE(sym->function) << fn;
        }
    }
}

// The images leave out what only the objects deliver; the test program that links every
// object whole has all of it.
TEST_P(DeliveredObject, ObjectOnlyOperationsAreInNoImage) {
    const auto libops = zsim::ElfImage::load(std::string(TAG7_FW_DIR) + "/tests/fw_libops.elf");
    for (const char* variant : {"debug", "production"}) {
        const auto img = zsim::ElfImage::load(imageFile(variant));
        for (const char* fn : GetParam().objectOnly)
            EXPECT_FALSE(img.find(fn).has_value()) << fn << " in the " << variant << " image";
    }
    for (const char* fn : GetParam().objectOnly)
        EXPECT_TRUE(libops.find(fn).has_value()) << fn << " not in fw_libops.elf";
}

INSTANTIATE_TEST_SUITE_P(Objects, DeliveredObject, ::testing::ValuesIn(objectCases()),
                         [](const ::testing::TestParamInfo<ObjectCase>& info) {
                             std::string n = info.param.object;
                             for (char& c : n)
                                 if (c == '_') c = 'x';
                             return n;
                         });

// Exactly the twenty deliverable objects are collected, each under its own name.
TEST(DeliveredObjects, AreTheTwentyOfTheLayout) {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(std::string(TAG7_FW_DIR) + "/objects"))
        found.insert(e.path().filename().string());
    std::set<std::string> expected;
    for (const auto& c : objectCases()) expected.insert(std::string(c.object) + ".o");
    EXPECT_EQ(found, expected);
    EXPECT_EQ(objectCases().size(), 20u);
}

struct DataCase {
    const char* object;  // a delivered object, or "image": both images link it
    const char* name;
    uint32_t size;  // 0: any
};

class DeliveredData : public ::testing::TestWithParam<DataCase> {};

// The USB controller driver's statics and constant tables: the driver object, the endpoint
// objects, the two 64-byte endpoint-0 buffers, the two maps and the 20-slot table of operations.
// The driver's device module is no deliverable of its own: its data is checked in the images.
TEST_P(DeliveredData, DefinesItsDataUnderItsOwnName) {
    const std::string object = GetParam().object;
    const auto img =
        zsim::ElfImage::load(object == "image" ? imageFile("production") : objectPath(object));
    const auto sym = img.find(GetParam().name);
    ASSERT_TRUE(sym.has_value()) << GetParam().name << " missing from " << GetParam().object;
    EXPECT_FALSE(sym->function);
    if (GetParam().size != 0) {
        EXPECT_EQ(sym->size, GetParam().size) << GetParam().name;
    }
}

INSTANTIATE_TEST_SUITE_P(UsbDriver, DeliveredData,
                         ::testing::Values(DataCase{"image", "gDrvUSBFSV1DeviceInterface", 20 * 4},
                                           DataCase{"image", "gDrvEP0BufferBank0", 64},
                                           DataCase{"image", "gDrvEP0BufferBank1", 64},
                                           DataCase{"image", "gDrvUSBFSV1DeviceSpeedMap", 4},
                                           DataCase{"image", "gDrvUSBFSV1DeviceEndpointTypeMap", 8},
                                           DataCase{"image", "gDrvUSBEndpointObjects", 2 * 2 * 8},
                                           DataCase{"drv_usbfsv1", "gDrvUSBObj", 0}),
                         [](const ::testing::TestParamInfo<DataCase>& info) {
                             return std::string(info.param.name);
                         });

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
