#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <vector>

#include "ima_control_groups.h"
#include "platform/platform.h"

namespace platform {

std::string ExecutablePath() {
  // The kernel gives a /proc link's target in at most PATH_MAX - 1 bytes.
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length < 0) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<std::string> CommandLineText() {
  return std::nullopt;
}

bool IsCommandLineLeadByte(unsigned char) {
  return false;
}

namespace {

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Writes all of size bytes; the system may take a large request in parts. Returns 0 or the
// system's error number.
int WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

std::string FullPath(std::string_view path) {
  std::string absolute;
  if (path.empty() || path.front() != '/') {
    absolute = CurrentDirectory();
    absolute += '/';
  }
  absolute += path;

  // Fold ".", ".." and repeated "/" lexically; ".." above the root stays at the root.
  std::vector<std::string_view> parts;
  std::string_view rest = absolute;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string folded;
  for (std::string_view part : parts) {
    folded += '/';
    folded += part;
  }
  if (folded.empty() || absolute.back() == '/') folded += '/';
  return folded;
}

// Linux has no network form of a path.
std::string NetworkForm(const std::string& full_path) {
  return full_path;
}

namespace {
thread_local std::string LastOpenError;
}  // namespace

void* OpenSharedLibrary(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* error = library == nullptr ? dlerror() : nullptr;
  LastOpenError = error != nullptr ? error : "";
  return library;
}

std::string SharedLibraryOpenError() {
  return LastOpenError;
}

void* SharedLibrarySymbol(void* library, const char* name) {
  return dlsym(library, name);
}

void CloseSharedLibrary(void* library) {
  dlclose(library);
}

std::string ExportName(std::string_view decorated_name) {
  std::string_view name = decorated_name;
  if (name.starts_with('_')) name.remove_prefix(1);
  return std::string(name.substr(0, name.find('@')));
}

void ReserveStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened without write access, so that writes to a closed standard output still fail. The
    // numbers below fd are open by now, so the lowest free one, which open takes, is fd.
    open("/dev/null", O_RDONLY);
  }
}

void IgnoreBrokenPipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

bool StandardErrorIsTerminal() {
  return isatty(2) == 1;
}

int WriteStandardOutput(const char* data, std::size_t size) {
  return WriteAll(1, data, size);
}

void WriteStandardError(std::string_view text) {
  WriteAll(2, text.data(), text.size());
}

std::string ErrorText(int error_number) {
  return std::strerror(error_number);
}

std::string LocaleDecimalSeparator() {
  std::string separator = ".";
  if (std::setlocale(LC_NUMERIC, "") != nullptr) {
    // Never empty: the C library's locales all have one (localedef refuses an empty one).
    const char* point = std::localeconv()->decimal_point;
    const std::size_t bytes = std::strlen(point);
    // The text is in the locale's character set, where one character may take several bytes
    // (Pashto's U+066B is two in UTF-8). Its length is asked in that set; an invalid sequence
    // (a locale whose character set cannot be loaded) counts as one byte.
    const std::string saved_ctype = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, std::setlocale(LC_NUMERIC, nullptr));
    std::mbstate_t state{};
    std::size_t length = std::mbrlen(point, bytes, &state);
    std::setlocale(LC_CTYPE, saved_ctype.c_str());
    if (length > bytes) length = 1;
    separator.assign(point, length);
  }
  std::setlocale(LC_NUMERIC, "C");
  return separator;
}

void* AllocateZeroed(std::size_t length) {
  // A whole track is tens or hundreds of MiB. In 4 KiB pages the first touch of each page costs
  // more than the read that fills it; in 2 MiB pages the buffer is taken in a few dozen faults.
  constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  void* memory = std::calloc(length, 1);
  if (memory == nullptr || length < kLargeBlock) return memory;
  // Not touched here: a block this large that calloc maps afresh takes its pages as they are
  // first written, so what the run gives back meanwhile (an input's bytes held from a pipe)
  // makes room for them. The whole 2 MiB pages inside it get the advice.
  // A block of twice the page size holds at least one whole page.
  const auto begin = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (begin + length) / kHugePage * kHugePage;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // advice only
  return memory;
}

namespace {

// The least positive of two figures, 0 being none.
std::uint64_t LeastKnown(std::uint64_t a, std::uint64_t b) {
  if (a == 0) return b;
  return b == 0 || a < b ? a : b;
}

std::uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// What ulimit -v sets; 0 where nothing does.
std::uint64_t AddressSpaceLimitBytes() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

#if defined(__linux__)
// A control group's memory limit file holds a number of bytes, or "max" for none.
std::uint64_t BytesOfLimitFile(const std::string& path) {
  const std::string text = imamgr::FirstLineOfFile(path);
  if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0' ? bytes : 0;
}

std::uint64_t MemoryOfUnifiedGroup(const std::string& folder) {
  return BytesOfLimitFile(folder + "/memory.max");
}

// Version 1 says "no limit" with a number near 2^63, which is larger than any machine.
std::uint64_t MemoryOfVersion1Group(const std::string& folder) {
  return BytesOfLimitFile(folder + "/memory.limit_in_bytes");
}
#endif

}  // namespace

#if defined(__linux__)
std::uint64_t UsableMemoryBytesUnder(const char* cgroup_file, const char* mountinfo_file,
                                     const char* mount_root) {
  const imamgr::TCgroupLimit memory = {
      MemoryOfUnifiedGroup, "memory", {"/memory", nullptr}, MemoryOfVersion1Group};
  return LeastKnown(LeastKnown(PhysicalMemoryBytes(), AddressSpaceLimitBytes()),
                    imamgr::LeastCgroupLimit(cgroup_file, mountinfo_file, mount_root, memory));
}
#endif

std::uint64_t UsableMemoryBytes() {
#if defined(__linux__)
  return UsableMemoryBytesUnder("/proc/self/cgroup", "/proc/self/mountinfo", "/sys/fs/cgroup");
#else
  return LeastKnown(PhysicalMemoryBytes(), AddressSpaceLimitBytes());
#endif
}

int MakeFolders(const std::string& path) {
  if (path.empty()) return ENOENT;
  // Each folder on the way, from the top; one that exists already is passed.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);  // never empty: the search starts at 1
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (end == std::string::npos) break;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

std::string FileNameKey(const std::string& full_path) {
  return full_path;
}

int ReadStandardInput(std::string& text) {
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// A terminal's window stays when the program ends.
bool ConsoleIsOwnWindow() {
  return false;
}

void WaitForKeyPress() {}

bool SameFile(const std::string& path_a, const std::string& path_b) {
  struct stat a {};
  struct stat b {};
  return stat(path_a.c_str(), &a) == 0 && stat(path_b.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

TFileStart ReadFileStart(const std::string& path, std::size_t count) {
  TFileStart start;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    start.Error = errno;
    // A name that cannot be looked up (a folder on the way that cannot be searched) may exist.
    start.Exists = errno != ENOENT && errno != ENOTDIR;
    return start;
  }
  start.Exists = true;
  if (!S_ISREG(info.st_mode)) {
    start.IsDirectory = S_ISDIR(info.st_mode);
    start.IsPipe = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
    return start;
  }
  start.IsRegular = true;
  start.Size = static_cast<std::uint64_t>(info.st_size);
  // Non-blocking, so that a FIFO put in its place meanwhile cannot hold the run.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    start.Error = errno;
    return start;
  }
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < count) {
      ssize_t n = read(fd, bytes.data() + got, count - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        start.Error = errno;
      }
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    start.Readable = ok;
    if (ok) start.Bytes = std::move(bytes);
  }
  close(fd);
  return start;
}

namespace {

// The new files that an interrupted run must not leave behind, where a signal handler can reach
// them without allocating or locking: each one's folder descriptor and name, in a slot of its
// own, as the jobs of a batch write several at once on their threads. A slot moves from free to
// creating (its owner has the name written and is making the file, with the cleanup signals
// held back on its own thread), to armed (the file exists), and back to free when its owner has
// renamed or removed the file; a cleanup takes an armed slot over (removing) and removes the file.
enum TPendingState : int { kSlotFree, kSlotCreating, kSlotArmed, kSlotRemoving };
struct TPendingFile {
  std::atomic<int> State{kSlotFree};
  int Folder = -1;
  char Name[256] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slots");
// More than the most jobs a batch runs at once.
constexpr std::size_t kPendingSlots = 256;
TPendingFile PendingFiles[kPendingSlots];
// Set by the first cleanup: from then on no new file is made, so none is left behind by a thread
// that was about to make one.
std::atomic<int> CleanupStarted{0};

// Bytes of the XA name kept in the new file's name, so that it stays within a name's limit.
constexpr std::size_t kKeptNameBytes = 200;
static_assert(1 + kKeptNameBytes + sizeof(".xapack-XXXXXX") <= sizeof(TPendingFile::Name));

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

// Removes every pending file, also while other threads still write theirs. Async-signal-safe.
void RemovePendingFiles() {
  CleanupStarted.store(1);
  for (TPendingFile& slot : PendingFiles) {
    // A file being made is armed or given up within a system call or two.
    while (slot.State.load() == kSlotCreating) {
      const timespec pause{0, 100000};
      nanosleep(&pause, nullptr);
    }
    int armed = kSlotArmed;
    if (slot.State.compare_exchange_strong(armed, kSlotRemoving)) {
      unlinkat(slot.Folder, slot.Name, 0);
    }
  }
}

void RemovePendingFileAndRaise(int signal_number) {
  int saved_errno = errno;
  RemovePendingFiles();
  // The signal ends the process as it would have without this handler.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

void InstallCleanup() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    std::atexit(RemovePendingFiles);  // a run-time error ends the run through exit()
    for (int signal_number : kCleanupSignals) {
      struct sigaction previous {};
      sigaction(signal_number, nullptr, &previous);  // a valid signal: cannot fail
      // A signal the caller ignores (nohup's SIGHUP) stays ignored.
      if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = RemovePendingFileAndRaise;
      sigemptyset(&action.sa_mask);
      for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
      sigaction(signal_number, &action, nullptr);
    }
  });
}

// A free slot holding folder and name, in the creating state; -1 when every slot is taken or a
// cleanup has begun. Called with the cleanup signals held back.
int ClaimPendingSlot(int folder, const std::string& name) {
  for (std::size_t i = 0; i < kPendingSlots; ++i) {
    TPendingFile& slot = PendingFiles[i];
    int free = kSlotFree;
    if (!slot.State.compare_exchange_strong(free, kSlotCreating)) continue;
    // A cleanup that passed this slot while it was free must not be outrun.
    if (CleanupStarted.load() != 0) {
      slot.State.store(kSlotFree);
      return -1;
    }
    slot.Folder = folder;
    std::memcpy(slot.Name, name.c_str(), name.size() + 1);
    return static_cast<int>(i);
  }
  return -1;
}

// The owner is done with its slot's file (renamed or removed): the slot is free again, unless a
// cleanup has taken it over, which then keeps it (and the folder descriptor) to the end. Returns
// whether the owner got the slot back.
bool FreePendingSlot(int index) {
  int armed = kSlotArmed;
  return PendingFiles[index].State.compare_exchange_strong(armed, kSlotFree);
}

// Holds back the cleanup signals while the pending file and the file system disagree.
class TCleanupSignalsHeld {
 public:
  TCleanupSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kCleanupSignals) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~TCleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  TCleanupSignalsHeld(const TCleanupSignalsHeld&) = delete;
  TCleanupSignalsHeld& operator=(const TCleanupSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

bool ReadLink(const std::string& path, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Where a name leads: its symbolic links followed to their end, which need not exist yet (a
// dangling link names the file to create, as opening it for writing would).
bool FollowLinks(std::string& path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::string target;
    if (!ReadLink(path, target)) return false;
    if (target.starts_with('/')) {
      path = target;
    } else {
      path.erase(path.rfind('/') + 1);  // the link's folder, where a relative target starts
      path.append(target);
    }
  }
  errno = ELOOP;  // a loop of links
  return false;
}

// A name no other file has yet, from the XA name, for the new file beside it.
std::string NewFileName(const std::string& base) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned> counter{0};
  unsigned char random[6];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mix = (static_cast<unsigned long long>(now.tv_nsec) * 2654435761u) ^
                             (static_cast<unsigned long long>(getpid()) << 20) ^ ++counter;
    for (unsigned char& byte : random) {
      byte = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      byte ^= static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string name(1, '.');
  name.append(base, 0, kKeptNameBytes);
  name.append(".xapack-");
  for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

// Flushes a folder's entries. The folder is held by a descriptor that may not read it (O_PATH),
// so it is opened once more for the flush; a folder this user cannot read is left to the system.
void SyncFolder(int folder) {
  int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

bool OutputFile::Open(const std::string& path) {
  error_ = 0;
  errno = 0;
  if (OpenNew(path)) return true;
  NoteError(errno != 0 ? errno : EIO);
  return false;
}

// Every way out with false leaves the cause in errno.
bool OutputFile::OpenNew(const std::string& path) {
  Discard();
  // A device, a FIFO or a pipe is written in place: nothing is ever renamed over it. Asked of
  // the system first, since a pipe that the shell names /dev/fd/N is a link without a path to
  // follow.
  struct stat info {};
  const bool in_place =
      stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
  std::string target = path;
  if (!in_place && !FollowLinks(target)) return false;
  const bool exists = in_place || lstat(target.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    // A folder put in its place meanwhile cannot be opened for writing (EISDIR).
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
  }
  // A file its owner made read-only stays protected, as when it was opened for writing.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;

  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) {
    errno = EISDIR;  // a name that ends in "/"
    return false;
  }
#if defined(O_PATH)
  const int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no read access
#else
  const int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  int folder_fd = open(folder.c_str(), folder_flags);
  if (folder_fd < 0) return false;
  InstallCleanup();
  const mode_t mode = exists ? info.st_mode & 07777 : 0666;
  int fd = -1;
  int slot = -1;
  std::string name;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    name = NewFileName(base);
    TCleanupSignalsHeld held;
    slot = ClaimPendingSlot(folder_fd, name);
    if (slot < 0) {
      errno = CleanupStarted.load() != 0 ? EINTR : EMFILE;
      break;
    }
    fd = openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    const int open_error = errno;
    PendingFiles[slot].State.store(fd >= 0 ? kSlotArmed : kSlotFree);
    errno = open_error;
    if (fd < 0) slot = -1;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    close(folder_fd);
    return false;
  }
  if (exists) {
    // The old file's owner and permission bits, as far as this user may give them (changing
    // the owner needs privilege; the bits are then set in full, without the umask).
    if (fchown(fd, info.st_uid, info.st_gid) != 0) {
    }
    fchmod(fd, mode);
  }
  // Everything Discard needs is in place before anything that may run out of memory.
  handle_ = fd;
  folder_ = folder_fd;
  pending_ = slot;
  new_name_ = std::move(name);
  final_name_ = base;
  return true;
}

bool OutputFile::Reserve(std::int64_t size) {
  if (handle_ < 0) return false;
  if (new_name_.empty() || size <= 0) return true;  // a device or a FIFO, written in place
  // FALLOC_FL_KEEP_SIZE: the blocks are the file's, its length stays what is written.
  if (fallocate(static_cast<int>(handle_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
    return true;
  }
  if (errno != ENOSPC && errno != EDQUOT) return true;  // a file system that cannot reserve
  NoteError(errno);
  return false;
}

bool OutputFile::Write(const void* data, std::size_t size) {
  if (handle_ < 0) return false;
  int error = WriteAll(static_cast<int>(handle_), data, size);
  NoteError(error);
  return error == 0;
}

bool OutputFile::Commit() {
  if (handle_ < 0) return false;
  // The new file's bytes reach the disk before its name replaces the old file's, so that a
  // power cut leaves one of the two whole. A device or FIFO written in place has nothing to
  // flush (and may refuse to).
  bool ok = true;
  if (!new_name_.empty() && fsync(static_cast<int>(handle_)) != 0) {
    ok = false;
    NoteError(errno);
  }
  if (close(static_cast<int>(handle_)) != 0 && ok) {
    ok = false;
    NoteError(errno);
  }
  handle_ = -1;
  if (new_name_.empty()) return ok;
  if (ok) {
    TCleanupSignalsHeld held;
    ok = renameat(static_cast<int>(folder_), new_name_.c_str(), static_cast<int>(folder_),
                  final_name_.c_str()) == 0;
    if (ok) {
      if (!FreePendingSlot(pending_)) folder_ = -1;  // a cleanup holds the folder now
      pending_ = -1;
    } else {
      NoteError(errno);
    }
  }
  // The rename is kept by the folder: flushed, it survives a power cut too. The new name is in
  // place by now, so a folder that cannot be flushed (some file systems refuse) fails nothing.
  if (ok) SyncFolder(static_cast<int>(folder_));
  Discard();
  return ok;
}

void OutputFile::Discard() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  if (folder_ < 0) return;
  bool folder_ours = true;
  if (pending_ >= 0) {
    TCleanupSignalsHeld held;
    unlinkat(static_cast<int>(folder_), new_name_.c_str(), 0);
    folder_ours = FreePendingSlot(pending_);
    pending_ = -1;
  }
  if (folder_ours) close(static_cast<int>(folder_));
  folder_ = -1;
  new_name_.clear();
  final_name_.clear();
}

InputFile::~InputFile() {
  Close();
}

bool InputFile::Open(const std::string& path) {
  Close();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  handle_ = fd;
  size_ = static_cast<std::int64_t>(info.st_size);
  return true;
}

bool InputFile::ReadAt(std::int64_t offset, void* data, std::size_t size) {
  read_error_ = 0;
  if (handle_ < 0 || offset < 0) {
    read_error_ = EINVAL;
    return false;
  }
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = pread(static_cast<int>(handle_), bytes, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      read_error_ = errno;
      return false;
    }
    if (got == 0) return false;
    bytes += got;
    offset += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void InputFile::Close() {
  if (handle_ < 0) return;
  close(static_cast<int>(handle_));
  handle_ = -1;
  size_ = 0;
}

}  // namespace platform
