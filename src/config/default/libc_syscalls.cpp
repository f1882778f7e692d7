// System calls of the C library that the runtime layer does not provide: the end of the exit
// path. The program has nowhere to return to, so it stays here for good, with interrupts left
// as they were.
extern "C" {

[[noreturn]] void _exit(int status);

void _exit(int status) {
    (void)status;
    for (;;) {
        // An empty loop with a side effect the compiler keeps.
        asm volatile("");
    }
}

}  // extern "C"
