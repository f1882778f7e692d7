# Firmware build: the debug and the production image from the same sources, and the
# relocatable objects of the delivered modules. Included by the root CMakeLists.txt when
# cross-compiling with cmake/arm-none-eabi.cmake.
#
# Each module is one source file and one line in the module list below:
#   tag7_firmware_module(<name> <source> [DELIVER] [OBJECT_ONLY])
# DELIVER copies the module's object (production flags) to build/fw/objects/<name>.o;
# OBJECT_ONLY keeps the module out of the images (its object is only delivered).

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON)  # gnu++20

set(TAG7_BUILD_DATE "" CACHE STRING
    "Build date compiled into the firmware as __DATE__, in the compiler's form (\"Dec 31 2019\", \"Jan  5 2020\"); empty: the compiler's real date")
if(NOT TAG7_BUILD_DATE STREQUAL ""
   AND NOT TAG7_BUILD_DATE MATCHES "^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "TAG7_BUILD_DATE \"${TAG7_BUILD_DATE}\" is not in the compiler's date form "
                        "\"Mmm dd yyyy\", the day padded to two characters with a leading space")
endif()

# USB identity of the badge: the vendor and product identifiers of the device descriptor and the
# product string (string descriptor 2). These are the defaults; a build sets its own with
# -DTAG7_USB_VENDOR_ID=0x.... (or the environment variables of the same names with ./tag7 on a
# fresh build tree).
set(TAG7_USB_VENDOR_ID "0x1209" CACHE STRING "USB vendor identifier (idVendor), four hex digits: 0xHHHH")
set(TAG7_USB_PRODUCT_ID "0x0001" CACHE STRING "USB product identifier (idProduct), four hex digits: 0xHHHH")
set(TAG7_USB_PRODUCT "ZORVIK-TAG7 HID Device" CACHE STRING
    "USB product string (string descriptor 2): 1 to 126 characters, no quote or backslash")
foreach(id TAG7_USB_VENDOR_ID TAG7_USB_PRODUCT_ID)
    if(NOT ${id} MATCHES "^0x[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
        message(FATAL_ERROR "${id} \"${${id}}\" is not four hex digits in the form 0xHHHH")
    endif()
endforeach()
string(LENGTH "${TAG7_USB_PRODUCT}" tag7_usb_product_length)
if(tag7_usb_product_length EQUAL 0 OR tag7_usb_product_length GREATER 126
   OR TAG7_USB_PRODUCT MATCHES "[\"\\]")
    message(FATAL_ERROR "TAG7_USB_PRODUCT \"${TAG7_USB_PRODUCT}\" must have 1 to 126 characters "
                        "and no quote or backslash")
endif()

set(TAG7_FW_SOURCE_DIR ${CMAKE_SOURCE_DIR}/src)
set(TAG7_FW_CONFIG_DIR ${TAG7_FW_SOURCE_DIR}/config/default)
set(TAG7_FW_LINKER_SCRIPT ${TAG7_FW_CONFIG_DIR}/zorvik_tag7.ld)
set(TAG7_FW_VARIANTS debug production)

# ---------------------------------------------------------------------------------------------
# Compile settings shared by every module, and the one difference between the two images.

add_library(tag7_fw_common INTERFACE)
target_include_directories(tag7_fw_common INTERFACE
    ${TAG7_FW_SOURCE_DIR}
    ${TAG7_FW_CONFIG_DIR}
    ${TAG7_FW_SOURCE_DIR}/packs)
target_compile_options(tag7_fw_common INTERFACE
    --specs=nano.specs
    -g
    -ffunction-sections -fdata-sections
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>
    -Wall -Wextra -Werror)
if(NOT TAG7_BUILD_DATE STREQUAL "")
    target_compile_options(tag7_fw_common INTERFACE -Wno-builtin-macro-redefined)
    target_compile_definitions(tag7_fw_common INTERFACE "__DATE__=\"${TAG7_BUILD_DATE}\"")
endif()

add_library(tag7_fw_debug INTERFACE)
target_link_libraries(tag7_fw_debug INTERFACE tag7_fw_common)
target_compile_definitions(tag7_fw_debug INTERFACE TAG7_DEBUG=1)

add_library(tag7_fw_production INTERFACE)
target_link_libraries(tag7_fw_production INTERFACE tag7_fw_common)
target_compile_definitions(tag7_fw_production INTERFACE TAG7_DEBUG=0)

# ---------------------------------------------------------------------------------------------
# Modules: one object library per module and image variant.

function(tag7_firmware_module name source)
    cmake_parse_arguments(PARSE_ARGV 2 MODULE "DELIVER;OBJECT_ONLY" "" "")
    if(MODULE_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tag7_firmware_module(${name}): unknown arguments ${MODULE_UNPARSED_ARGUMENTS}")
    endif()
    foreach(variant IN LISTS TAG7_FW_VARIANTS)
        add_library(fw_${variant}_${name} OBJECT ${TAG7_FW_SOURCE_DIR}/${source})
        target_link_libraries(fw_${variant}_${name} PRIVATE tag7_fw_${variant})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY TAG7_FW_ALL_MODULES ${name})
    if(NOT MODULE_OBJECT_ONLY)
        set_property(GLOBAL APPEND PROPERTY TAG7_FW_IMAGE_MODULES ${name})
    endif()
    if(MODULE_DELIVER)
        set_property(GLOBAL APPEND PROPERTY TAG7_FW_DELIVERED_MODULES ${name})
    endif()
endfunction()

# Application
tag7_firmware_module(main                 main.cpp DELIVER)
tag7_firmware_module(app                  app.cpp DELIVER)
tag7_firmware_module(__accel7_driver      __accel7_driver.cpp DELIVER)

# Display
include(${CMAKE_CURRENT_LIST_DIR}/font.cmake)
tag7_generate_font(TAG7_FONT_DIR)
tag7_firmware_module(lcd                  lcd.cpp)
foreach(variant IN LISTS TAG7_FW_VARIANTS)
    target_include_directories(fw_${variant}_lcd PRIVATE ${TAG7_FONT_DIR})
    add_dependencies(fw_${variant}_lcd tag7_font)
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/images.cmake)
tag7_generate_images(TAG7_IMAGE_DIR)
tag7_firmware_module(image                image.cpp)
foreach(variant IN LISTS TAG7_FW_VARIANTS)
    target_include_directories(fw_${variant}_image PRIVATE ${TAG7_IMAGE_DIR})
    add_dependencies(fw_${variant}_image tag7_images)
endforeach()

# Board configuration
tag7_firmware_module(startup_qvtc         config/default/startup_qvtc.cpp DELIVER)
tag7_firmware_module(interrupts           config/default/interrupts.cpp)
tag7_firmware_module(exceptions           config/default/exceptions.cpp)
tag7_firmware_module(initialization       config/default/initialization.cpp)
tag7_firmware_module(tasks                config/default/tasks.cpp)
tag7_firmware_module(libc_syscalls        config/default/libc_syscalls.cpp DELIVER OBJECT_ONLY)
tag7_firmware_module(usb_device_init_data config/default/usb_device_init_data.cpp)
foreach(variant IN LISTS TAG7_FW_VARIANTS)
    target_compile_definitions(fw_${variant}_usb_device_init_data PRIVATE
        TAG7_USB_VENDOR_ID=${TAG7_USB_VENDOR_ID}
        TAG7_USB_PRODUCT_ID=${TAG7_USB_PRODUCT_ID}
        "TAG7_USB_PRODUCT=\"${TAG7_USB_PRODUCT}\"")
endforeach()

# USB device layer
tag7_firmware_module(usb_device           config/default/usb/src/usb_device.cpp)
tag7_firmware_module(usb_device_hid       config/default/usb/src/usb_device_hid.cpp)

# Peripheral libraries
tag7_firmware_module(plib_nvmctrl         config/default/peripheral/nvmctrl/plib_nvmctrl.cpp DELIVER)
tag7_firmware_module(plib_port            config/default/peripheral/port/plib_port.cpp DELIVER)
tag7_firmware_module(plib_clock           config/default/peripheral/clock/plib_clock.cpp DELIVER)
tag7_firmware_module(plib_evsys           config/default/peripheral/evsys/plib_evsys.cpp)
tag7_firmware_module(plib_sercom0_usart   config/default/peripheral/sercom/usart/plib_sercom0_usart.cpp)
tag7_firmware_module(plib_systick         config/default/peripheral/systick/plib_systick.cpp DELIVER)
tag7_firmware_module(plib_eic             config/default/peripheral/eic/plib_eic.cpp DELIVER)
tag7_firmware_module(plib_tc1             config/default/peripheral/tc/plib_tc1.cpp DELIVER)
tag7_firmware_module(plib_tc0             config/default/peripheral/tc/plib_tc0.cpp DELIVER)
tag7_firmware_module(plib_tcc1            config/default/peripheral/tcc/plib_tcc1.cpp DELIVER)
tag7_firmware_module(plib_nvic            config/default/peripheral/nvic/plib_nvic.cpp DELIVER)
tag7_firmware_module(plib_sercom2_i2c     config/default/peripheral/sercom/i2cm/plib_sercom2_i2c_master.cpp DELIVER)
tag7_firmware_module(plib_sercom3_i2c     config/default/peripheral/sercom/i2cm/plib_sercom3_i2c_master.cpp DELIVER)
tag7_firmware_module(plib_sercom5_spi     config/default/peripheral/sercom/spim/plib_sercom5_spi_master.cpp DELIVER)
tag7_firmware_module(plib_adc0            config/default/peripheral/adc/plib_adc0.cpp DELIVER)
# The start-up code sets the cache up itself; the library is delivered only as its object.
tag7_firmware_module(plib_cmcc            config/default/peripheral/cmcc/plib_cmcc.cpp DELIVER OBJECT_ONLY)

# USB controller driver
tag7_firmware_module(drv_usbfsv1          config/default/driver/usb/usbfsv1/drv_usbfsv1.cpp DELIVER)
tag7_firmware_module(drv_usbfsv1_device   config/default/driver/usb/usbfsv1/drv_usbfsv1_device.cpp)

# System services
tag7_firmware_module(sys_int              config/default/system/int/src/sys_int.cpp)
tag7_firmware_module(qvtc_monitor         config/default/stdio/qvtc_monitor.cpp)

# Toolchain runtime: data initialisation, static-initialiser support, system calls
tag7_firmware_module(runtime_data_init    packs/runtime/data_init.cpp)
tag7_firmware_module(runtime_syscalls     packs/runtime/syscalls.cpp)

# ---------------------------------------------------------------------------------------------
# Images: build/fw/zorvik-tag7-<variant>.elf with .hex, .bin (main flash only), .map, .size.

set(TAG7_FW_SIZE_SCRIPT ${CMAKE_BINARY_DIR}/tag7_size_report.cmake)
file(WRITE ${TAG7_FW_SIZE_SCRIPT} [=[
# Writes the size tool's report of ELF to OUT.
execute_process(COMMAND ${SIZE} ${ELF} OUTPUT_FILE ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SIZE} ${ELF} failed: ${result}")
endif()
]=])

get_property(TAG7_FW_IMAGE_MODULES GLOBAL PROPERTY TAG7_FW_IMAGE_MODULES)
foreach(variant IN LISTS TAG7_FW_VARIANTS)
    set(image zorvik-tag7-${variant})
    set(image_base ${CMAKE_BINARY_DIR}/${image})

    add_executable(${image})
    foreach(module IN LISTS TAG7_FW_IMAGE_MODULES)
        target_sources(${image} PRIVATE $<TARGET_OBJECTS:fw_${variant}_${module}>)
        add_dependencies(${image} fw_${variant}_${module})
    endforeach()
    set_target_properties(${image} PROPERTIES
        SUFFIX .elf
        LINKER_LANGUAGE CXX
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
        LINK_DEPENDS ${TAG7_FW_LINKER_SCRIPT}
        ADDITIONAL_CLEAN_FILES "${image_base}.hex;${image_base}.bin;${image_base}.map;${image_base}.size")
    target_link_options(${image} PRIVATE
        -T${TAG7_FW_LINKER_SCRIPT}
        -nostartfiles
        --specs=nano.specs
        -Wl,--gc-sections
        -Wl,--fatal-warnings
        -Wl,-Map=${image_base}.map
        -Wl,--cref)

    add_custom_command(TARGET ${image} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${image}> ${image_base}.hex
        COMMAND ${CMAKE_OBJCOPY} -O binary
                --remove-section=__config_00804000
                --remove-section=__config_00804004
                --remove-section=__config_00804008
                $<TARGET_FILE:${image}> ${image_base}.bin
        COMMAND ${CMAKE_COMMAND} -DSIZE=${CMAKE_SIZE} -DELF=$<TARGET_FILE:${image}>
                -DOUT=${image_base}.size -P ${TAG7_FW_SIZE_SCRIPT}
        BYPRODUCTS ${image_base}.hex ${image_base}.bin ${image_base}.size
        VERBATIM)
endforeach()

# ---------------------------------------------------------------------------------------------
# Delivered objects: build/fw/objects/<name>.o, compiled with the production flags.

get_property(TAG7_FW_DELIVERED_MODULES GLOBAL PROPERTY TAG7_FW_DELIVERED_MODULES)
set(delivered_objects "")
foreach(module IN LISTS TAG7_FW_DELIVERED_MODULES)
    set(object ${CMAKE_BINARY_DIR}/objects/${module}.o)
    add_custom_command(OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/objects
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:fw_production_${module}> ${object}
        DEPENDS fw_production_${module} $<TARGET_OBJECTS:fw_production_${module}>
        VERBATIM)
    list(APPEND delivered_objects ${object})
endforeach()
add_custom_target(tag7_fw_objects ALL DEPENDS ${delivered_objects})

# ---------------------------------------------------------------------------------------------
# build/fw/tests/fw_services.elf: the debug image linked so that it keeps library services that
# the images link only once their callers land, so that tests can call the real code.

set(TAG7_FW_TEST_KEEP SYS_INT_Disable SYS_INT_Restore SYS_INT_SourceDisable
                      DRV_USBFSV1_VBUS_Comparator
                      SERCOM2_I2C_Write SERCOM2_I2C_WriteRead SERCOM2_I2C_IsBusy SERCOM2_I2C_ErrorGet
                      SERCOM3_I2C_WriteRead SERCOM3_I2C_IsBusy SERCOM3_I2C_ErrorGet
                      LCD_ShowString LCD_ShowChar LCD_DrawPoint
                      gDrvUSBFSV1DeviceInterface DRV_USBFSV1_Deinitialize DRV_USBFSV1_Status
                      DRV_USBFSV1_USB_Handler DRV_USBFSV1_HOST_Resume DRV_USBFSV1_HOST_Suspend
                      usbDevInitData
                      usbTestStart usbTestValue usbTestSetValue usbTestClientEvent
                      usbTestFunctionInitCall usbTestFunctionControlEvent usbTestDriverEvent
                      usbTestQueuedData usbTestQueuedSize usbTestQueuedFlags usbTestSetup
                      usbTestInAcknowledged usbTestOut usbTestClientRegister
                      USB_DEVICE_Open USB_DEVICE_EndpointEnable USB_DEVICE_IRPSubmit
                      USB_DEVICE_Attach USB_DEVICE_Detach
                      usbDrvTestStart usbDrvTestSetAnswerSize usbDrvTestAnswer usbDrvTestRxSubmit
                      usbDrvTestIrp usbDrvTestEventAt usbDrvTestEventCount usbDrvTestDoneAt
                      usbDrvTestDoneCount usbDrvTestEp0State usbDrvTestEndpointState
                      usbDrvTestLockSet usbDrvTestLock usbDrvTestLines usbDrvTestBuffer)
# The USB device layer's test harness (a recording controller driver, client and function
# driver) and the USB controller driver's test client are linked into this build only.
add_library(fw_services_usb_device_harness OBJECT
    ${CMAKE_SOURCE_DIR}/tests/fw/harness/usb_device_harness.cpp
    ${CMAKE_SOURCE_DIR}/tests/fw/harness/usb_driver_harness.cpp)
target_link_libraries(fw_services_usb_device_harness PRIVATE tag7_fw_debug)
add_executable(tag7_fw_services $<TARGET_OBJECTS:fw_services_usb_device_harness>)
foreach(module IN LISTS TAG7_FW_IMAGE_MODULES)
    target_sources(tag7_fw_services PRIVATE $<TARGET_OBJECTS:fw_debug_${module}>)
    add_dependencies(tag7_fw_services fw_debug_${module})
endforeach()
set_target_properties(tag7_fw_services PROPERTIES
    OUTPUT_NAME fw_services
    SUFFIX .elf
    LINKER_LANGUAGE CXX
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    LINK_DEPENDS ${TAG7_FW_LINKER_SCRIPT})
list(TRANSFORM TAG7_FW_TEST_KEEP PREPEND "-Wl,--undefined=" OUTPUT_VARIABLE keep_options)
target_link_options(tag7_fw_services PRIVATE
    -T${TAG7_FW_LINKER_SCRIPT} -nostartfiles --specs=nano.specs -Wl,--gc-sections
    -Wl,--fatal-warnings ${keep_options})

# ---------------------------------------------------------------------------------------------
# build/fw/tests/fw_libops.elf: every module, those only delivered as objects included, from the
# delivered (production) objects and linked without discarding unused sections, so that every
# operation of every library is in the program and tests can call each one on a booted badge.
# Not shipped.

get_property(TAG7_FW_ALL_MODULES GLOBAL PROPERTY TAG7_FW_ALL_MODULES)
add_executable(tag7_fw_libops)
foreach(module IN LISTS TAG7_FW_ALL_MODULES)
    target_sources(tag7_fw_libops PRIVATE $<TARGET_OBJECTS:fw_production_${module}>)
    add_dependencies(tag7_fw_libops fw_production_${module})
endforeach()
set_target_properties(tag7_fw_libops PROPERTIES
    OUTPUT_NAME fw_libops
    SUFFIX .elf
    LINKER_LANGUAGE CXX
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    LINK_DEPENDS ${TAG7_FW_LINKER_SCRIPT})
target_link_options(tag7_fw_libops PRIVATE
    -T${TAG7_FW_LINKER_SCRIPT} -nostartfiles --specs=nano.specs -Wl,--fatal-warnings)

