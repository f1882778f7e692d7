// The runtime's system-call layer for the C library: standard output and input go byte by byte
// to the console hooks; the heap is limited to the 512 bytes the linker script reserves.
//
// Standard output stays unbuffered: its stream asks the heap for a 1024-byte buffer the first
// time it is used, the request fails, and the library then hands over every character at once.
// A print call has therefore given all its bytes to the console when it returns.
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {

// Console hooks.
void _mon_putc(char c);
int _mon_getc(int canblock);

// From the linker script: the heap, _min_heap_size bytes directly behind the variables.
extern char __heap_start[];
extern char __heap_end[];

int _write(int file, const void* buffer, size_t count);
int _read(int file, void* buffer, size_t count);
void* _sbrk(ptrdiff_t increment);
int _close(int file);
int _fstat(int file, struct stat* status);
int _isatty(int file);
off_t _lseek(int file, off_t offset, int whence);

}  // extern "C"

namespace {

// File numbers 0, 1 and 2: standard input, output and error, all on the console.
bool IsConsole(int file) {
    return file >= 0 && file <= 2;
}

// The current end of the heap.
constinit char* heapBreak = __heap_start;

}  // namespace

extern "C" {

// Any other file number takes the bytes without sending them and still reports them written.
int _write(int file, const void* buffer, size_t count) {
    if (count == 0U) {
        return 0;
    }
    if (buffer == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (IsConsole(file)) {
        const char* const bytes = static_cast<const char*>(buffer);
        for (size_t index = 0U; index < count; index++) {
            _mon_putc(bytes[index]);
        }
    }
    return static_cast<int>(count);
}

// Only file number 0 delivers bytes; any other file number delivers nothing and still reports
// count bytes read.
int _read(int file, void* buffer, size_t count) {
    if (count == 0U) {
        return 0;
    }
    if (buffer == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (file == 0) {
        char* const bytes = static_cast<char*>(buffer);
        for (size_t index = 0U; index < count; index++) {
            bytes[index] = static_cast<char>(_mon_getc(1));
        }
    }
    return static_cast<int>(count);
}

// Moves the end of the heap; refuses to go beyond either end of the reserved area.
void* _sbrk(ptrdiff_t increment) {
    char* const previous = heapBreak;
    if (increment > __heap_end - previous || increment < __heap_start - previous) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    heapBreak = previous + increment;
    return previous;
}

int _close(int file) {
    (void)file;
    errno = EBADF;
    return -1;
}

// The console is a character device; nothing else exists.
int _fstat(int file, struct stat* status) {
    if (IsConsole(file) && status != nullptr) {
        *status = {};
        status->st_mode = S_IFCHR;
        return 0;
    }
    errno = EBADF;
    return -1;
}

int _isatty(int file) {
    if (IsConsole(file)) {
        return 1;
    }
    errno = ENOTTY;
    return 0;
}

off_t _lseek(int file, off_t offset, int whence) {
    (void)file;
    (void)offset;
    (void)whence;
    errno = ESPIPE;
    return -1;
}

}  // extern "C"
