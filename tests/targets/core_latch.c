// Test program for the interrupt controller's latching: the host loads scripts of register
// writes (the lines' levels through a test block, ISPR, ICPR, ISER, ICER) for thread mode and
// for each entry of the handlers of lines 0-3, runs them, and reads the log, which records every
// handler entry and exit and each mark with the NVIC's pending and active bits at that moment.
#include <stdint.h>

#include "common/target.h"

// Script steps: a register write, or one of these codes in place of the address.
#define STEP_END_OF_ENTRY 0u  // a handler's steps for this entry end here
#define STEP_MASK 1u          // CPSID i
#define STEP_UNMASK 2u        // CPSIE i
#define STEP_MARK 3u          // log a mark with the value as its number
#define STEPS 32

#define LOG_ENTER 0x100u
#define LOG_EXIT 0x200u
#define LOG_MARK 0x300u
#define LOG_SIZE 64

volatile uint32_t thread_addr[STEPS], thread_value[STEPS];
volatile uint32_t handler_addr[4][STEPS], handler_value[4][STEPS];
volatile uint32_t handler_cursor[4];

volatile uint32_t log_len;
volatile uint32_t log_event[LOG_SIZE];
volatile uint32_t log_pending[LOG_SIZE];  // ISPR0
volatile uint32_t log_active[LOG_SIZE];   // IABR0

volatile uint32_t main_exit;

static void log_push(uint32_t event) {
    const uint32_t n = log_len;
    if (n < LOG_SIZE) {
        log_event[n] = event;
        log_pending[n] = REG32(NVIC_ISPR0);
        log_active[n] = REG32(NVIC_IABR0);
        log_len = n + 1;
    }
}

// Runs steps from `i` until an end-of-entry step or the end of the table; returns the index
// after the last step run.
static uint32_t run_steps(volatile uint32_t* addr, volatile uint32_t* value, uint32_t i) {
    for (; i < STEPS && addr[i] != STEP_END_OF_ENTRY; ++i) {
        const uint32_t a = addr[i], v = value[i];
        if (a == STEP_MASK) {
            __asm volatile("cpsid i" ::: "memory");
        } else if (a == STEP_UNMASK) {
            __asm volatile("cpsie i" ::: "memory");
        } else if (a == STEP_MARK) {
            log_push(LOG_MARK | v);
        } else {
            REG32(a) = v;
            barrier();
        }
    }
    return i;
}

static void handler(uint32_t line) {
    log_push(LOG_ENTER | line);
    const uint32_t end = run_steps(handler_addr[line], handler_value[line], handler_cursor[line]);
    handler_cursor[line] = end + 1;  // past the end-of-entry step
    log_push(LOG_EXIT | line);
}

void Line0_Handler(void) {
    handler(0);
}
void Line1_Handler(void) {
    handler(1);
}
void Line2_Handler(void) {
    handler(2);
}
void Line3_Handler(void) {
    handler(3);
}

// Priority byte and enable of a line.
void irq_config(uint32_t line, uint32_t priority) {
    REG8(NVIC_IPR0 + line) = (uint8_t)priority;
    REG32(NVIC_ISER0 + 4 * (line / 32)) = 1u << (line % 32);
}

void run_thread_script(void) {
    run_steps(thread_addr, thread_value, 0);
    __asm volatile("cpsie i" ::: "memory");
}

int main(void) {
    while (!main_exit) {
    }
    return 0;
}
