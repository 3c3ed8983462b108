// See mainthreadfscalls.h. Only the main thread writes the record, and only the test, on that
// thread, reads it between a start and a stop.

#include "mainthreadfscalls.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

// No <unistd.h>, <fcntl.h> or <sys/stat.h>: they declare the functions defined here, some of them
// as fortified wrappers or with types a pass-through does not need.
extern "C" long syscall(long number, ...) noexcept;
// On Linux the process id equals the kernel thread id in the main thread only, which is how note()
// recognises that thread.
extern "C" pid_t getpid() noexcept;
static constexpr int s_oCreat = 0100;
// This value has two bits set, so MODE_ARGUMENT compares the whole mask; flags that carry just one
// of the two do not count as a match.
static constexpr int s_oTmpfile = 020200000;

// Limits the stored paths, not the count. Each slot holds up to 255 characters and a terminator.
enum { keptPaths = 16, pathLength = 256 };

// Atomic because the wrappers read it on whichever thread calls them, while the count and the
// paths are touched by the main thread alone.
static std::atomic<bool> s_counting { false };
static int s_count;
static char s_paths[keptPaths][pathLength];

// Tests the flag first, so that wrappers cost little while counting is off. It calls none of the
// functions wrapped below, which would lead back into it. A null path is counted, and recorded as
// "(null)".
static void note(const char *path)
{
    // A call on a descriptor with an empty path (AT_EMPTY_PATH) looks nothing up by name.
    if (!s_counting.load() || (path && !*path) || syscall(SYS_gettid) != getpid()) {
        return;
    }
    if (s_count < keptPaths) {
        // strncpy adds no terminator when the path fills the slot, so the next line writes one. A
        // path of 300 characters is kept as its first 255.
        strncpy(s_paths[s_count], path ? path : "(null)", pathLength - 1);
        s_paths[s_count][pathLength - 1] = 0;
    }
    // Outside the condition, so calls beyond the kept ones still count: 20 calls give a count of
    // 20 with 16 paths.
    ++s_count;
}

void mainThreadFsCallsStart()
{
    // Reset before the flag goes up, so the first counted call lands in slot 0. Old paths need no
    // clearing, because the lookup stops at the count.
    s_count = 0;
    s_counting.store(true);
}

int mainThreadFsCallsStop()
{
    // The record stays readable after this, until the next start resets the count.
    s_counting.store(false);
    return s_count;
}

const char *mainThreadFsCallPath(int index)
{
    // Both upper limits matter: after 20 calls, index 15 has a path and index 16 gives null; after
    // 3 calls, index 3 already gives null. The result points into the static record, so the caller
    // must not free it, and a later run overwrites it.
    return index >= 0 && index < s_count && index < keptPaths ? s_paths[index] : nullptr;
}

// Visible to every library of the process, whatever the build's default visibility.
#define PASS_THROUGH extern "C" __attribute__((visibility("default")))

// The next definition of @p name after ours, looked up on first use by whichever thread comes first.
template<typename Function> static Function next(std::atomic<void *> &slot, const char *name)
{
    // Two threads may both find the slot empty; each then does the lookup itself and stores the
    // result, so no lock is needed.
    void *found = slot.load(std::memory_order_acquire);
    if (!found) {
        // RTLD_NEXT starts searching after the object this code is in. A default search could find
        // the wrapper itself, which would then call itself forever.
        found = dlsym(RTLD_NEXT, name);
        slot.store(found, std::memory_order_release);
    }
    return reinterpret_cast<Function>(found);
}

// Each expansion sits in a different function and so has its own slot. The function type comes
// last, as variadic arguments, because its commas would otherwise split it into several macro
// arguments. The slot is constant-initialised, so wrappers also work when called before this
// executable's constructors have run.
#define NEXT(name, ...)                                                                                      \
    static std::atomic<void *> slot { nullptr };                                                             \
    const auto real = next<__VA_ARGS__>(slot, name);

// An open's mode argument, there only when the flags create a file.
#define MODE_ARGUMENT(flags)                                                                                 \
    unsigned int mode = 0;                                                                                   \
    if ((flags & s_oCreat) || (flags & s_oTmpfile) == s_oTmpfile) {                                          \
        std::va_list args;                                                                                   \
        va_start(args, flags);                                                                               \
        mode = va_arg(args, unsigned int);                                                                   \
        va_end(args);                                                                                        \
    }

// The macro argument gives both the defined function and the looked-up name, so stat64 passes on
// to stat64. note() runs before the real call, so nothing comes between that call and the errno
// its caller reads.
#define PASS_STAT(name)                                                                                      \
    PASS_THROUGH int name(const char *path, void *buf) noexcept                                              \
    {                                                                                                        \
        NEXT(#name, int (*)(const char *, void *))                                                           \
        note(path);                                                                                          \
        return real(path, buf);                                                                              \
    }

// The path is recorded as passed; one relative to dirfd appears without its directory.
#define PASS_STATAT(name)                                                                                    \
    PASS_THROUGH int name(int dirfd, const char *path, void *buf, int flags) noexcept                        \
    {                                                                                                        \
        NEXT(#name, int (*)(int, const char *, void *, int))                                                 \
        note(path);                                                                                          \
        return real(dirfd, path, buf, flags);                                                                \
    }

// The mode is read by a macro because va_start must be used in the variadic function itself.
// Reading an argument the caller did not pass would be undefined, so without a creating flag the
// real function gets 0.
#define PASS_OPEN(name)                                                                                      \
    PASS_THROUGH int name(const char *path, int flags, ...)                                                  \
    {                                                                                                        \
        NEXT(#name, int (*)(const char *, int, ...))                                                         \
        MODE_ARGUMENT(flags)                                                                                 \
        note(path);                                                                                          \
        return real(path, flags, mode);                                                                      \
    }

#define PASS_OPENAT(name)                                                                                    \
    PASS_THROUGH int name(int dirfd, const char *path, int flags, ...)                                       \
    {                                                                                                        \
        NEXT(#name, int (*)(int, const char *, int, ...))                                                    \
        MODE_ARGUMENT(flags)                                                                                 \
        note(path);                                                                                          \
        return real(dirfd, path, flags, mode);                                                               \
    }

// The 64-bit names are separate symbols, and a library calls whichever it was built against, so
// each needs its own wrapper.
PASS_STAT(stat)
PASS_STAT(stat64)
PASS_STAT(lstat)
PASS_STAT(lstat64)
PASS_STATAT(fstatat)
PASS_STATAT(fstatat64)
PASS_OPEN(open)
PASS_OPEN(open64)
PASS_OPENAT(openat)
PASS_OPENAT(openat64)

PASS_THROUGH int statx(int dirfd, const char *path, int flags, unsigned int mask, void *buf) noexcept
{
    // The signature fits none of the macros, so this wrapper and those below are written out, with
    // the same order: look up, note, pass on.
    NEXT("statx", int (*)(int, const char *, int, unsigned int, void *))
    note(path);
    return real(dirfd, path, flags, mask, buf);
}

PASS_THROUGH int access(const char *path, int mode) noexcept
{
    NEXT("access", int (*)(const char *, int))
    note(path);
    return real(path, mode);
}

PASS_THROUGH int faccessat(int dirfd, const char *path, int mode, int flags) noexcept
{
    NEXT("faccessat", int (*)(int, const char *, int, int))
    note(path);
    return real(dirfd, path, mode, flags);
}

PASS_THROUGH int euidaccess(const char *path, int mode) noexcept
{
    NEXT("euidaccess", int (*)(const char *, int))
    note(path);
    return real(path, mode);
}

// The directory handle is only handed back, so void pointer is enough and its type need not be
// declared.
PASS_THROUGH void *opendir(const char *path)
{
    NEXT("opendir", void *(*)(const char *))
    note(path);
    return real(path);
}

PASS_THROUGH ssize_t readlink(const char *path, char *buf, size_t size) noexcept
{
    NEXT("readlink", ssize_t(*)(const char *, char *, size_t))
    note(path);
    return real(path, buf, size);
}

// With a null buffer the C library allocates the result; it is returned untouched, so the caller
// frees it as usual.
PASS_THROUGH char *realpath(const char *path, char *resolved) noexcept
{
    NEXT("realpath", char *(*)(const char *, char *))
    note(path);
    return real(path, resolved);
}
