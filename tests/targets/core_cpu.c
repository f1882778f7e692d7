// Test program for the simulator core: small functions that the host calls one at a time
// (Machine::call) and interrupt handlers that log what they see. The host reads the log and
// the result variables through their symbols.
#include <stdint.h>

#include "common/target.h"

// ---- event log, written by the handlers and by the scenario functions ----------------------
#define LOG_ENTER 0x100u
#define LOG_EXIT 0x200u
#define LOG_MARK 0x300u
#define LOG_SIZE 64

volatile uint32_t log_len;
volatile uint32_t log_event[LOG_SIZE];   // LOG_ENTER | line, LOG_EXIT | line, LOG_MARK | n
volatile uint32_t log_lr[LOG_SIZE];      // LR (EXC_RETURN) at handler entry
volatile uint32_t log_sp[LOG_SIZE];      // SP at handler entry
volatile uint32_t log_active[LOG_SIZE];  // NVIC IABR0 at handler entry

// What the handler of each line does when it is entered.
volatile uint32_t act_pend[16];        // lines to set pending (ISPR0 mask)
volatile uint32_t act_store_addr[16];  // a register to write (0: none) ...
volatile uint32_t act_store_val[16];   // ... with this value
volatile uint32_t act_spin[16];        // loop iterations to spend

volatile uint32_t tick_count;   // SysTick exceptions taken
volatile uint32_t scratch[32];  // results of the functions that store several words
volatile uint32_t main_exit;    // set by the host to let main return

static void log_push(uint32_t event, uint32_t lr, uint32_t sp) {
    const uint32_t n = log_len;
    if (n < LOG_SIZE) {
        log_event[n] = event;
        log_lr[n] = lr;
        log_sp[n] = sp;
        log_active[n] = REG32(NVIC_IABR0);
        log_len = n + 1;
    }
}

void log_reset(void) {
    log_len = 0;
    for (int i = 0; i < 16; ++i) {
        act_pend[i] = 0;
        act_store_addr[i] = 0;
        act_spin[i] = 0;
    }
}

void mark(uint32_t n) {
    log_push(LOG_MARK | n, 0, 0);
}

// Entered from the LineN_Handler trampolines with the handler's own LR and SP.
void irq_common(uint32_t line, uint32_t lr, uint32_t sp) {
    log_push(LOG_ENTER | line, lr, sp);
    if (act_store_addr[line]) REG32(act_store_addr[line]) = act_store_val[line];
    if (act_pend[line]) {
        REG32(NVIC_ISPR0) = act_pend[line];
        barrier();
    }
    for (volatile uint32_t i = 0; i < act_spin[line]; ++i) {
    }
    log_push(LOG_EXIT | line, 0, 0);
}

void SysTick_Handler(void) {
    tick_count = tick_count + 1;
}

// ---- NVIC and SCB set-up -------------------------------------------------------------------
void irq_config(uint32_t line, uint32_t priority) {
    REG8(NVIC_IPR0 + line) = (uint8_t)priority;
    REG32(NVIC_ISER0 + 4 * (line / 32)) = 1u << (line % 32);
}

void irq_pend(uint32_t mask) {
    REG32(NVIC_ISPR0) = mask;
    barrier();
}

void set_prigroup(uint32_t group) {
    REG32(SCB_AIRCR) = (REG32(SCB_AIRCR) & 0x0000F8FFu) | 0x05FA0000u | (group << 8);
}

uint32_t get_aircr(void) {
    return REG32(SCB_AIRCR);
}

void mask_interrupts(void) {
    __asm volatile("cpsid i" ::: "memory");
}

void set_systick_priority(uint32_t priority) {
    REG32(SCB_SHPR3) = (REG32(SCB_SHPR3) & 0x00FFFFFFu) | (priority << 24);
}

// ---- scenarios ------------------------------------------------------------------------------
// Pends `mask` with interrupts masked, marks, unmasks with CPSIE and marks again.
void primask_scenario(uint32_t mask) {
    __asm volatile("cpsid i" ::: "memory");
    REG32(NVIC_ISPR0) = mask;
    barrier();
    mark(1);
    for (volatile int i = 0; i < 10; ++i) {
    }
    mark(2);
    __asm volatile("cpsie i" ::: "memory");
    mark(3);
}

// The same with BASEPRI: only lines more urgent than `basepri` get through while it is set.
void basepri_scenario(uint32_t mask, uint32_t basepri) {
    __asm volatile("msr basepri, %0" ::"r"(basepri) : "memory");
    REG32(NVIC_ISPR0) = mask;
    barrier();
    mark(1);
    __asm volatile("msr basepri, %0" ::"r"(0) : "memory");
    mark(2);
}

void systick_start(uint32_t load) {
    REG32(SYST_CSR) = 0;
    REG32(SYST_RVR) = load;
    REG32(SYST_CVR) = 0;
    tick_count = 0;
    REG32(SYST_CSR) = 7;  // processor clock, tick exception, enable
}

void systick_stop(void) {
    REG32(SYST_CSR) = 0;
}

uint32_t systick_val(void) {
    return REG32(SYST_CVR);
}

// Busy-waits on the tick counter, as a millisecond delay does.
void delay_ms(uint32_t ms) {
    const uint32_t start = tick_count;
    while (tick_count - start < ms) {
    }
}

// Busy-waits until a register shows any of `mask`.
void wait_flag(uint32_t addr, uint32_t mask) {
    while (!(REG32(addr) & mask)) {
    }
}

// The same through function calls, as a main loop that calls its tasks: nothing changes from
// one pass to the next until the flag rises.
__attribute__((noinline)) uint32_t flag_is_set(uint32_t addr, uint32_t mask) {
    return REG32(addr) & mask;
}

__attribute__((noinline)) void task_nothing_to_do(void) {
    scratch[31] = scratch[31];
}

void wait_flag_in_tasks(uint32_t addr, uint32_t mask) {
    for (;;) {
        task_nothing_to_do();
        if (flag_is_set(addr, mask)) break;
        task_nothing_to_do();
    }
}

// While line 7's handler runs: whether SysTick became pending and whether it ran.
volatile uint32_t seen_systick_pending, seen_systick_ran;

void Line7_Handler(void) {
    const uint32_t start = tick_count;
    seen_systick_pending = 0;
    seen_systick_ran = 0;
    for (volatile uint32_t i = 0; i < 30000; ++i) {
        if (REG32(SCB_ICSR) & ICSR_PENDSTSET) seen_systick_pending = 1;
        if (tick_count != start) {
            seen_systick_ran = 1;
            break;
        }
    }
}

// Line 9: a level line. The handler clears the pending state at the NVIC and reports whether
// the line is pending again at once.
volatile uint32_t line9_entries, line9_pending_after_clear;

void Line9_Handler(void) {
    line9_entries = line9_entries + 1;
    REG32(NVIC_ICPR0) = 1u << 9;
    barrier();
    line9_pending_after_clear = (REG32(NVIC_ISPR0) >> 9) & 1;
    if (act_store_addr[9]) REG32(act_store_addr[9]) = act_store_val[9];
}

// Starts the test block's timer and keeps the CPU busy (never idle) for `iterations` loops.
void start_and_spin(uint32_t start_reg, uint32_t us, uint32_t iterations) {
    REG32(start_reg) = us;
    for (volatile uint32_t i = 0; i < iterations; ++i) {
    }
}

uint32_t weighted_sum(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}

uint32_t read_addr(uint32_t addr) {
    return REG32(addr);
}
void write_addr(uint32_t addr, uint32_t value) {
    REG32(addr) = value;
}

void nmi_pend(void) {
    REG32(SCB_ICSR) = ICSR_NMIPENDSET;
}

// Counts `*count` down to 0 with nothing of the count kept in registers: every round arrives
// at the loop head with the same registers and flags, as a loop does whose count a called
// function has saved on the stack. Only the RAM shows that it gets on.
__attribute__((naked)) void count_down_in_memory(volatile uint32_t* count __attribute__((unused))) {
    __asm volatile(
        "1: ldr r1, [r0]\n"
        "   subs r1, r1, #1\n"
        "   str r1, [r0]\n"
        "   beq 2f\n"
        "   movs r1, #0\n"
        "   b 1b\n"
        "2: bx lr\n");
}

// Counts forever without ever repeating its state.
void spin_forever(void) {
    for (volatile uint32_t i = 0;; ++i) {
    }
}

// User-row configuration words carried by the image.
__attribute__((section("__config_00804000"), used)) const uint32_t config_word0 = 0x3C001239u;
__attribute__((section("__config_00804004"), used)) const uint32_t config_word1 = 0x2AA80080u;
__attribute__((section("__config_00804008"), used)) const uint32_t config_word2 = 0xFFFFFFFFu;

int main(void) {
    while (!main_exit) {
    }
    return 0;
}
