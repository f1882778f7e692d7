// Core access for the Cortex-M4F: NVIC, SysTick, the SCB registers the firmware uses, PRIMASK,
// barriers and the breakpoint instruction. Included through device.h, which defines IRQn_Type.
#ifndef CORTEX_M4F_H
#define CORTEX_M4F_H

#include <cstddef>
#include <cstdint>

#ifndef DEVICE_IRQN_DEFINED
#error "include device.h, which defines IRQn_Type before the core access layer"
#endif

// ---------------------------------------------------------------------------------------------
// Registers

struct nvic_registers_t {
    volatile uint32_t ISER[8];  // 0x000 set-enable, one bit per line
    uint32_t reserved_0x020[24];
    volatile uint32_t ICER[8];  // 0x080 clear-enable
    uint32_t reserved_0x0A0[24];
    volatile uint32_t ISPR[8];  // 0x100 set-pending
    uint32_t reserved_0x120[24];
    volatile uint32_t ICPR[8];  // 0x180 clear-pending
    uint32_t reserved_0x1A0[24];
    volatile const uint32_t IABR[8];  // 0x200 active
    uint32_t reserved_0x220[56];
    volatile uint8_t IPR[240];  // 0x300 one priority byte per line
};

static_assert(offsetof(nvic_registers_t, ICER) == 0x080);
static_assert(offsetof(nvic_registers_t, ISPR) == 0x100);
static_assert(offsetof(nvic_registers_t, ICPR) == 0x180);
static_assert(offsetof(nvic_registers_t, IABR) == 0x200);
static_assert(offsetof(nvic_registers_t, IPR) == 0x300);

struct scb_registers_t {
    uint8_t reserved_0x00[0x08];
    volatile uint32_t VTOR;   // 0x08 vector table offset
    volatile uint32_t AIRCR;  // 0x0C application interrupt and reset control
    uint8_t reserved_0x10[0x78];
    volatile uint32_t CPACR;  // 0x88 coprocessor access control
};

static_assert(offsetof(scb_registers_t, VTOR) == 0x08);
static_assert(offsetof(scb_registers_t, AIRCR) == 0x0C);
static_assert(offsetof(scb_registers_t, CPACR) == 0x88);

struct systick_registers_t {
    volatile uint32_t CTRL;         // 0x0
    volatile uint32_t LOAD;         // 0x4 reload value: a period is LOAD + 1 cycles
    volatile uint32_t VAL;          // 0x8 current count; any write clears it
    volatile const uint32_t CALIB;  // 0xC
};

static_assert(offsetof(systick_registers_t, VAL) == 0x8);

#define SysTick_BASE_ADDRESS 0xE000E010UL
#define NVIC_BASE_ADDRESS 0xE000E100UL
#define SCB_BASE_ADDRESS 0xE000ED00UL

#define SysTick (reinterpret_cast<systick_registers_t*>(SysTick_BASE_ADDRESS))
#define NVIC (reinterpret_cast<nvic_registers_t*>(NVIC_BASE_ADDRESS))
#define SCB (reinterpret_cast<scb_registers_t*>(SCB_BASE_ADDRESS))

// SysTick CTRL
#define SysTick_CTRL_ENABLE_Msk (1UL << 0)     // counter runs
#define SysTick_CTRL_TICKINT_Msk (1UL << 1)    // exception on every reload
#define SysTick_CTRL_CLKSOURCE_Msk (1UL << 2)  // 1 = processor clock
#define SysTick_LOAD_RELOAD_Msk 0x00FFFFFFUL

// SCB AIRCR: every write must carry the key in bits 31:16
#define SCB_AIRCR_VECTKEY_Pos 16U
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFUL << 16)
#define SCB_AIRCR_VECTKEY (0x05FAUL << 16)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7UL << 8)

// SCB VTOR: the table is aligned to 128 bytes
#define SCB_VTOR_TBLOFF_Msk 0xFFFFFF80UL

// SCB CPACR: full access to coprocessors 10 and 11, the floating-point unit
#define SCB_CPACR_CP10_CP11_FULL_Msk (0xFUL << 20)

// ---------------------------------------------------------------------------------------------
// Instructions

__attribute__((always_inline)) static inline uint32_t __get_PRIMASK(void) {
    uint32_t value;
    __asm volatile("mrs %0, primask" : "=r"(value)::"memory");
    return value;
}

__attribute__((always_inline)) static inline void __set_PRIMASK(uint32_t value) {
    __asm volatile("msr primask, %0" ::"r"(value) : "memory");
}

// Interrupts globally on (PRIMASK = 0) and off (PRIMASK = 1).
__attribute__((always_inline)) static inline void __enable_irq(void) {
    __asm volatile("cpsie i" ::: "memory");
}

__attribute__((always_inline)) static inline void __disable_irq(void) {
    __asm volatile("cpsid i" ::: "memory");
}

__attribute__((always_inline)) static inline void __DMB(void) {
    __asm volatile("dmb 0xF" ::: "memory");
}

__attribute__((always_inline)) static inline void __DSB(void) {
    __asm volatile("dsb 0xF" ::: "memory");
}

__attribute__((always_inline)) static inline void __ISB(void) {
    __asm volatile("isb 0xF" ::: "memory");
}

__attribute__((always_inline)) static inline void __NOP(void) {
    __asm volatile("nop");
}

// Software breakpoint; the immediate is part of the instruction.
#define __BKPT(value) __asm volatile("bkpt " #value)

// ---------------------------------------------------------------------------------------------
// NVIC. The core implements __NVIC_PRIO_BITS priority bits at the top of each priority byte.
// These operations cover the peripheral lines (IRQn >= 0); a negative number changes nothing
// and reads as 0.

__attribute__((always_inline)) static inline void NVIC_SetPriorityGrouping(uint32_t group) {
    uint32_t value = SCB->AIRCR;
    value &= ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
    value |= SCB_AIRCR_VECTKEY | ((group & 7UL) << SCB_AIRCR_PRIGROUP_Pos);
    SCB->AIRCR = value;
}

__attribute__((always_inline)) static inline uint32_t NVIC_GetPriorityGrouping(void) {
    return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}

__attribute__((always_inline)) static inline void NVIC_EnableIRQ(IRQn_Type irq) {
    if (irq >= 0) {
        __asm volatile("" ::: "memory");
        NVIC->ISER[static_cast<uint32_t>(irq) >> 5] = 1UL << (static_cast<uint32_t>(irq) & 31U);
        __asm volatile("" ::: "memory");
    }
}

// The line is off once the barriers have completed.
__attribute__((always_inline)) static inline void NVIC_DisableIRQ(IRQn_Type irq) {
    if (irq >= 0) {
        NVIC->ICER[static_cast<uint32_t>(irq) >> 5] = 1UL << (static_cast<uint32_t>(irq) & 31U);
        __DSB();
        __ISB();
    }
}

__attribute__((always_inline)) static inline uint32_t NVIC_GetEnableIRQ(IRQn_Type irq) {
    if (irq < 0) return 0U;
    return (NVIC->ISER[static_cast<uint32_t>(irq) >> 5] >> (static_cast<uint32_t>(irq) & 31U)) & 1U;
}

__attribute__((always_inline)) static inline void NVIC_SetPendingIRQ(IRQn_Type irq) {
    if (irq >= 0) {
        NVIC->ISPR[static_cast<uint32_t>(irq) >> 5] = 1UL << (static_cast<uint32_t>(irq) & 31U);
    }
}

__attribute__((always_inline)) static inline void NVIC_ClearPendingIRQ(IRQn_Type irq) {
    if (irq >= 0) {
        NVIC->ICPR[static_cast<uint32_t>(irq) >> 5] = 1UL << (static_cast<uint32_t>(irq) & 31U);
    }
}

__attribute__((always_inline)) static inline uint32_t NVIC_GetPendingIRQ(IRQn_Type irq) {
    if (irq < 0) return 0U;
    return (NVIC->ISPR[static_cast<uint32_t>(irq) >> 5] >> (static_cast<uint32_t>(irq) & 31U)) & 1U;
}

// priority 0 (most urgent) to 2^__NVIC_PRIO_BITS - 1
__attribute__((always_inline)) static inline void NVIC_SetPriority(IRQn_Type irq,
                                                                   uint32_t priority) {
    if (irq >= 0) {
        NVIC->IPR[static_cast<uint32_t>(irq)] =
            static_cast<uint8_t>((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFUL);
    }
}

__attribute__((always_inline)) static inline uint32_t NVIC_GetPriority(IRQn_Type irq) {
    if (irq < 0) return 0U;
    return static_cast<uint32_t>(NVIC->IPR[static_cast<uint32_t>(irq)]) >> (8U - __NVIC_PRIO_BITS);
}

#endif  // CORTEX_M4F_H
