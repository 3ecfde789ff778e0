// The fault seams: linked into the tool and both libraries of a test build with the linker's
// --wrap, so that every system call their own code makes (the platform layer, the decoding
// library's file layer) and every allocation it makes goes through here first, and the one that
// the counter picks fails as the system would fail it. The product code is the same in every
// build; only this link differs (cmake/fault_seams.cmake).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "fault_points.h"

namespace {

// Answers for one system call and leaves errno ready, so a wrapper has nothing to do on a failure
// but return that call's own failure value. The name in what is how a plan picks a call and how
// the tests recognise it in the fault log, so it has to match the strings they use.
bool CallFails(const char* what) {
  // Without an XapackFaultNow to ask, no call is failed and the wrappers pass straight through;
  // the null test must come first.
  if (XapackFaultNow == nullptr || !XapackFaultNow(XapackFaultKind::Call, what)) return false;
  // The error comes from the run's settings: the sweeps ask for EIO or EINTR, the library search
  // test for EACCES.
  errno = XapackFaultErrno();
  return true;
}

// The counterpart for allocations. The separate kind lets a sweep count them apart from system
// calls, through XAPACK_FAIL_ALLOCATION instead of XAPACK_FAIL_CALL.
bool AllocationFails(const char* what) {
  if (XapackFaultNow == nullptr || !XapackFaultNow(XapackFaultKind::Allocation, what)) {
    return false;
  }
  // Fixed, unlike the error of a system call: a failed allocation reports ENOMEM whatever
  // XAPACK_FAIL_ERRNO says.
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

// --- system calls ---

int __real_open(const char* path, int flags, ...);
// With --wrap=open the linker sends the code's calls of open here and binds __real_open to the
// system's function. The signatures must therefore match the system's, and extern "C" keeps the
// names as the linker expects them.
int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (CallFails("open")) return -1;
  // The mode goes along even when it is 0, since the system ignores it where no file is created.
  return __real_open(path, flags, mode);
}

int __real_openat(int folder, const char* path, int flags, ...);
int __wrap_openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  // The plan is asked before the real call, so a step that a test runs inside openat finishes
  // before the file exists. The cleanup test relies on this to hold a thread in the middle of
  // making its file.
  if (CallFails("openat")) return -1;
  return __real_openat(folder, path, flags, mode);
}

int __real_close(int fd);
int __wrap_close(int fd) {
  // The descriptor is gone also when close reports an error.
  const bool fails = CallFails("close");
  // The real close runs even when a failure was picked; skipping it would leak the descriptor,
  // which callers rightly don't close a second time.
  const int result = __real_close(fd);
  if (fails) {
    // Set again because the real close may have overwritten errno: with EIO picked and a real
    // EBADF, the caller still sees EIO.
    errno = XapackFaultErrno();
    return -1;
  }
  return result;
}

ssize_t __real_read(int fd, void* data, size_t size);
// A picked failure consumes no input, so a read tried again after EINTR still finds the data: the
// 5 bytes of "list\n" stay in the test's pipe.
ssize_t __wrap_read(int fd, void* data, size_t size) {
  return CallFails("read") ? -1 : __real_read(fd, data, size);
}

ssize_t __real_pread(int fd, void* data, size_t size, off_t offset);
ssize_t __wrap_pread(int fd, void* data, size_t size, off_t offset) {
  return CallFails("pread") ? -1 : __real_pread(fd, data, size, offset);
}

ssize_t __real_write(int fd, const void* data, size_t size);
// The failure is of the whole call: no byte is written, and no short count is returned.
ssize_t __wrap_write(int fd, const void* data, size_t size) {
  return CallFails("write") ? -1 : __real_write(fd, data, size);
}

off_t __real_lseek(int fd, off_t offset, int whence);
off_t __wrap_lseek(int fd, off_t offset, int whence) {
  return CallFails("lseek") ? -1 : __real_lseek(fd, offset, whence);
}

int __real_fstat(int fd, struct stat* info);
int __wrap_fstat(int fd, struct stat* info) {
  return CallFails("fstat") ? -1 : __real_fstat(fd, info);
}

int __real_stat(const char* path, struct stat* info);
int __wrap_stat(const char* path, struct stat* info) {
  return CallFails("stat") ? -1 : __real_stat(path, info);
}

int __real_lstat(const char* path, struct stat* info);
int __wrap_lstat(const char* path, struct stat* info) {
  return CallFails("lstat") ? -1 : __real_lstat(path, info);
}

ssize_t __real_readlink(const char* path, char* buffer, size_t size);
// The library search test waits for the log line "call readlink", and the platform tests plan by
// this name.
ssize_t __wrap_readlink(const char* path, char* buffer, size_t size) {
  return CallFails("readlink") ? -1 : __real_readlink(path, buffer, size);
}

char* __real_getcwd(char* buffer, size_t size);
char* __wrap_getcwd(char* buffer, size_t size) {
  return CallFails("getcwd") ? nullptr : __real_getcwd(buffer, size);
}

int __real_faccessat(int folder, const char* path, int mode, int flags);
int __wrap_faccessat(int folder, const char* path, int mode, int flags) {
  return CallFails("faccessat") ? -1 : __real_faccessat(folder, path, mode, flags);
}

int __real_fchown(int fd, uid_t owner, gid_t group);
int __wrap_fchown(int fd, uid_t owner, gid_t group) {
  return CallFails("fchown") ? -1 : __real_fchown(fd, owner, group);
}

int __real_fchmod(int fd, mode_t mode);
int __wrap_fchmod(int fd, mode_t mode) {
  return CallFails("fchmod") ? -1 : __real_fchmod(fd, mode);
}

int __real_fsync(int fd);
int __wrap_fsync(int fd) {
  return CallFails("fsync") ? -1 : __real_fsync(fd);
}

int __real_renameat(int from_folder, const char* from, int to_folder, const char* to);
int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to) {
  return CallFails("renameat") ? -1 : __real_renameat(from_folder, from, to_folder, to);
}

int __real_unlinkat(int folder, const char* path, int flags);
// On a picked failure the file stays where it is. The Linux sweep knows this case by the log line
// "call unlinkat", its RemovalCall.
int __wrap_unlinkat(int folder, const char* path, int flags) {
  return CallFails("unlinkat") ? -1 : __real_unlinkat(folder, path, flags);
}

ssize_t __real_getrandom(void* data, size_t size, unsigned flags);
ssize_t __wrap_getrandom(void* data, size_t size, unsigned flags) {
  return CallFails("getrandom") ? -1 : __real_getrandom(data, size, flags);
}

void* __real_dlopen(const char* path, int flags);
// The loader is not reached, so dlerror gains no message from this failure; errno carries the
// reason.
void* __wrap_dlopen(const char* path, int flags) {
  return CallFails("dlopen") ? nullptr : __real_dlopen(path, flags);
}

int __real_fcntl(int fd, int command, ...);
int __wrap_fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  long argument = va_arg(args, long);  // every command the code uses takes an int or nothing
  va_end(args);
  return CallFails("fcntl") ? -1 : __real_fcntl(fd, command, argument);
}

int __real_dup2(int from, int to);
// A picked failure leaves the descriptor to open as it was, since the real dup2 would have closed
// it.
int __wrap_dup2(int from, int to) {
  return CallFails("dup2") ? -1 : __real_dup2(from, to);
}

int __real_poll(struct pollfd* fds, nfds_t count, int timeout);
int __wrap_poll(struct pollfd* fds, nfds_t count, int timeout) {
  return CallFails("poll") ? -1 : __real_poll(fds, count, timeout);
}

int __real_isatty(int fd);
// isatty reports failure as 0, not -1, so a picked failure reads as "not a terminal".
int __wrap_isatty(int fd) {
  return CallFails("isatty") ? 0 : __real_isatty(fd);
}

int __real_fallocate(int fd, int mode, off_t offset, off_t length);
// Unlike posix_fallocate, which returns the error number, fallocate returns -1 and sets errno.
int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
  return CallFails("fallocate") ? -1 : __real_fallocate(fd, mode, offset, length);
}

int __real_mkdir(const char* path, mode_t mode);
int __wrap_mkdir(const char* path, mode_t mode) {
  return CallFails("mkdir") ? -1 : __real_mkdir(path, mode);
}

int __real_sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set);
int __wrap_sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  return CallFails("sched_getaffinity") ? -1 : __real_sched_getaffinity(pid, size, set);
}

// --- allocations ---

void* __real_malloc(size_t size);
// Blocks come from the real allocator, so free needs no wrapper of its own.
void* __wrap_malloc(size_t size) {
  return AllocationFails("malloc") ? nullptr : __real_malloc(size);
}

void* __real_calloc(size_t count, size_t size);
void* __wrap_calloc(size_t count, size_t size) {
  return AllocationFails("calloc") ? nullptr : __real_calloc(count, size);
}

void* __real_realloc(void* memory, size_t size);
// On a picked failure the old block is neither freed nor moved, and still belongs to the caller.
void* __wrap_realloc(void* memory, size_t size) {
  return AllocationFails("realloc") ? nullptr : __real_realloc(memory, size);
}

void* __real_aligned_alloc(size_t alignment, size_t size);
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
  return AllocationFails("aligned_alloc") ? nullptr : __real_aligned_alloc(alignment, size);
}

int __real_posix_memalign(void** memory, size_t alignment, size_t size);
// The error is the return value here, not a null pointer, and *memory is left untouched.
int __wrap_posix_memalign(void** memory, size_t alignment, size_t size) {
  return AllocationFails("posix_memalign") ? ENOMEM
                                           : __real_posix_memalign(memory, alignment, size);
}

}  // extern "C"

// operator new fails as the standard one does: the new-handler, where one is set, gets its
// chance first; without one, std::bad_alloc.
namespace {

// The real allocation comes as a callable, so that it does not run before the plan has answered.
template <typename Allocate>
void* NewOrThrow(const char* what, Allocate allocate) {
  if (AllocationFails(what)) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  // Reached also when a handler returns, as the standard operator tries again after its handler.
  // The plan is not asked a second time, so one picked failure calls the handler once.
  return allocate();
}

}  // namespace

extern "C" {

// --wrap works on symbol names, so the C++ operators go by their mangled ones: _Znwm is operator
// new and _Znam operator new[], the final m standing for a size_t that is unsigned long.
void* __real__Znwm(size_t size);
void* __wrap__Znwm(size_t size) {
  return NewOrThrow("operator new", [&] { return __real__Znwm(size); });
}

void* __real__Znam(size_t size);
void* __wrap__Znam(size_t size) {
  return NewOrThrow("operator new[]", [&] { return __real__Znam(size); });
}

void* __real__ZnwmSt11align_val_t(size_t size, std::align_val_t alignment);
void* __wrap__ZnwmSt11align_val_t(size_t size, std::align_val_t alignment) {
  return NewOrThrow("aligned operator new",
                    [&] { return __real__ZnwmSt11align_val_t(size, alignment); });
}

void* __real__ZnamSt11align_val_t(size_t size, std::align_val_t alignment);
void* __wrap__ZnamSt11align_val_t(size_t size, std::align_val_t alignment) {
  return NewOrThrow("aligned operator new[]",
                    [&] { return __real__ZnamSt11align_val_t(size, alignment); });
}

void* __real__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag);
// The nothrow forms report failure by a null pointer, so they bypass NewOrThrow and a picked
// failure does not call the new-handler.
void* __wrap__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
  return AllocationFails("operator new (nothrow)") ? nullptr
                                                   : __real__ZnwmRKSt9nothrow_t(size, tag);
}

void* __real__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag);
void* __wrap__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t& tag) {
  return AllocationFails("operator new[] (nothrow)") ? nullptr
                                                     : __real__ZnamRKSt9nothrow_t(size, tag);
}

}  // extern "C"
