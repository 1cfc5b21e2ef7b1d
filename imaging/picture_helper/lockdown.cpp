// The picture helper's cage: resource limits, Landlock where the kernel has
// it, and a seccomp filter written as classic BPF (no library needed).
//
// The filter refuses what the helper must never do rather than listing what
// it may: the libraries it runs (glib, pango, fontconfig, cairo, librsvg's
// Rust runtime) change the system calls they make from one version to the
// next, and a refused call they need would change pictures. Refused calls
// fail with an error; a foreign system-call convention ends the process.
#include "imaging/picture_helper/lockdown.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

namespace thumbrix::imaging {

namespace {

namespace fs = std::filesystem;

// --- Landlock -----------------------------------------------------------------

// The kernel's structures and rights, spelt here so that older headers do.
struct TLandlockRuleset {
  std::uint64_t HandledFs;
  std::uint64_t HandledNet;  // from version 4
  std::uint64_t Scoped;      // from version 6
};
struct __attribute__((packed)) TLandlockPathBeneath {
  std::uint64_t Allowed;
  std::int32_t Parent;
};
constexpr int kLandlockRulePathBeneath = 1;
constexpr unsigned kLandlockVersionQuery = 1;
constexpr std::uint64_t kFsReadFile = 1 << 2, kFsReadDir = 1 << 3;
// Every file-system right of each version (1: execute to make symlinks,
// 2: moving between folders, 3: truncating, 5: device ioctls).
constexpr std::uint64_t kFsRights[] = {0, (1 << 13) - 1, (1 << 14) - 1, (1 << 15) - 1, (1 << 15) - 1, (1 << 16) - 1};
constexpr std::uint64_t kNetBindTcp = 1, kNetConnectTcp = 2;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1, kScopeSignal = 2;

// The folders (and device files) the helper may read: libraries and their
// data, system settings, fonts and their caches, the picture modules.
std::vector<fs::path> ReadableFolders() {
  // clang-format off
  std::vector<fs::path> folders = {"/usr", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/var/cache/fontconfig",
                                   "/proc", "/sys/devices/system/cpu", "/sys/fs/cgroup", "/dev/null",
                                   "/dev/zero", "/dev/urandom", "/dev/random"};
  // clang-format on
  const auto fromEnvironment = [&](const char* variable, const fs::path& fallback, const char* leaf) {
    const char* value = std::getenv(variable);
    const char* home = std::getenv("HOME");
    if (value && *value == '/')
      folders.push_back(fs::path(value) / leaf);
    else if (home && *home == '/')
      folders.push_back(fs::path(home) / fallback / leaf);
  };
  fromEnvironment("XDG_DATA_HOME", ".local/share", "fonts");
  fromEnvironment("XDG_CACHE_HOME", ".cache", "fontconfig");
  fromEnvironment("XDG_CONFIG_HOME", ".config", "fontconfig");
  if (const char* home = std::getenv("HOME"); home && *home == '/') folders.push_back(fs::path(home) / ".fonts");
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) folders.push_back(self.parent_path());
  if (const char* modules = std::getenv("THUMBRIX_MODULE_DIR"); modules && *modules) folders.push_back(modules);
  return folders;
}

// Applies the Landlock rules the kernel knows; false where it has none.
bool ApplyLandlock() {
  const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, kLandlockVersionQuery);
  if (version < 1) return false;
  const std::size_t known = std::size(kFsRights) - 1;
  const std::uint64_t fsRights = kFsRights[std::size_t(version) < known ? std::size_t(version) : known];
  TLandlockRuleset ruleset{fsRights, version >= 4 ? kNetBindTcp | kNetConnectTcp : 0,
                           version >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0};
  const std::size_t size = version >= 6   ? sizeof ruleset
                           : version >= 4 ? 2 * sizeof(std::uint64_t)
                                          : sizeof(std::uint64_t);
  const int fd = int(syscall(SYS_landlock_create_ruleset, &ruleset, size, 0));
  if (fd < 0) return false;
  for (const fs::path& folder : ReadableFolders()) {
    const int at = open(folder.c_str(), O_PATH | O_CLOEXEC);
    if (at < 0) continue;
    struct stat st {};
    if (fstat(at, &st) == 0) {
      TLandlockPathBeneath rule{S_ISDIR(st.st_mode) ? kFsReadFile | kFsReadDir : kFsReadFile, at};
      (void)syscall(SYS_landlock_add_rule, fd, kLandlockRulePathBeneath, &rule, 0);
    }
    close(at);
  }
  const bool applied = syscall(SYS_landlock_restrict_self, fd, 0) == 0;
  close(fd);
  return applied;
}

// --- seccomp ------------------------------------------------------------------

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr std::uint32_t kArch = AUDIT_ARCH_I386;
#else
constexpr std::uint32_t kArch = 0;  // no filter: the helper refuses to serve
#endif

constexpr std::uint32_t Errno(int error) { return SECCOMP_RET_ERRNO | std::uint32_t(error); }
constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;

// The low 32 bits of argument `index` (every argument judged here is an
// int or flags that fit in them, and the kernel reads no more of it).
constexpr std::uint32_t ArgumentAt(int index) {
  return std::uint32_t(offsetof(seccomp_data, args) + 8 * std::size_t(index) +
                       (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
}

class TFilter {
 public:
  TFilter() {
    Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    // The x32 calls share the architecture; none is for the helper.
    Add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1));
    Add(BPF_STMT(BPF_RET | BPF_K, Errno(ENOSYS)));
#endif
  }

  // Call `nr` always gets `action`.
  void Always(long nr, std::uint32_t action) { When(nr, {BPF_STMT(BPF_RET | BPF_K, action)}); }
  // Call `nr` gets `action` when argument `index` has any bit of `mask`, else goes on.
  void WhenBitsSet(long nr, int index, std::uint32_t mask, std::uint32_t action) {
    When(nr, {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentAt(index)), BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, mask, 0, 1),
              BPF_STMT(BPF_RET | BPF_K, action), BPF_STMT(BPF_RET | BPF_K, kAllow)});
  }
  // Call `nr` goes on when argument `index` has a bit of `mask`, else gets `action`.
  void UnlessBitsSet(long nr, int index, std::uint32_t mask, std::uint32_t action) {
    When(nr, {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentAt(index)), BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, mask, 1, 0),
              BPF_STMT(BPF_RET | BPF_K, action), BPF_STMT(BPF_RET | BPF_K, kAllow)});
  }
  // Call `nr` gets `whenIn` when argument `index` is one of `values`, else `otherwise`.
  void OneOf(long nr, int index, std::initializer_list<std::uint32_t> values, std::uint32_t whenIn,
             std::uint32_t otherwise) {
    std::vector<sock_filter> body{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgumentAt(index))};
    std::uint8_t left = std::uint8_t(values.size());
    for (std::uint32_t value : values) body.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, left--, 0));
    body.push_back(BPF_STMT(BPF_RET | BPF_K, otherwise));
    body.push_back(BPF_STMT(BPF_RET | BPF_K, whenIn));
    When(nr, body);
  }

  bool Install() {
    Add(BPF_STMT(BPF_RET | BPF_K, kAllow));
    sock_fprog program{static_cast<unsigned short>(Code_.size()), Code_.data()};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
  }

 private:
  void Add(sock_filter instruction) { Code_.push_back(instruction); }
  // The accumulator holds the call's number whenever a rule starts: every
  // rule's body ends in a return.
  void When(long nr, const std::vector<sock_filter>& body) {
    Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(nr), 0, std::uint8_t(body.size())));
    Code_.insert(Code_.end(), body.begin(), body.end());
  }

  std::vector<sock_filter> Code_;
};

bool InstallFilter() {
  if (kArch == 0) return false;
  TFilter f;
  const std::uint32_t self = std::uint32_t(getpid());
  constexpr std::uint32_t kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
  // Files: opened for reading only, nothing on disk changed.
#ifdef SYS_open
  f.WhenBitsSet(SYS_open, 1, kWriting, Errno(EACCES));
#endif
  f.WhenBitsSet(SYS_openat, 2, kWriting, Errno(EACCES));
#ifdef SYS_openat2
  f.Always(SYS_openat2, Errno(ENOSYS));  // its flags lie behind a pointer; the C library falls back to openat
#endif
  for (long nr : {
#ifdef SYS_creat
           long(SYS_creat), long(SYS_unlink), long(SYS_rename), long(SYS_mkdir), long(SYS_rmdir), long(SYS_link),
           long(SYS_symlink), long(SYS_chmod), long(SYS_chown), long(SYS_lchown), long(SYS_mknod), long(SYS_utime),
           long(SYS_utimes), long(SYS_futimesat),
#endif
           long(SYS_unlinkat), long(SYS_renameat), long(SYS_renameat2), long(SYS_mkdirat), long(SYS_linkat),
           long(SYS_symlinkat), long(SYS_fchmod), long(SYS_fchmodat), long(SYS_fchown), long(SYS_fchownat),
           long(SYS_truncate), long(SYS_mknodat), long(SYS_utimensat), long(SYS_setxattr), long(SYS_lsetxattr),
           long(SYS_fsetxattr), long(SYS_removexattr), long(SYS_lremovexattr), long(SYS_fremovexattr),
           long(SYS_name_to_handle_at), long(SYS_open_by_handle_at), long(SYS_execve), long(SYS_execveat),
           // No network, and no other socket (the session bus is one).
           long(SYS_socket), long(SYS_socketpair), long(SYS_bind), long(SYS_connect), long(SYS_listen),
           long(SYS_accept), long(SYS_accept4)})
    f.Always(nr, Errno(EACCES));
#ifdef SYS_socketcall
  f.Always(SYS_socketcall, Errno(EACCES));  // the old way into every socket call
#endif
  // Processes: threads only; no other process touched.
#ifdef SYS_fork
  f.Always(SYS_fork, Errno(EPERM));
  f.Always(SYS_vfork, Errno(EPERM));
#endif
  f.UnlessBitsSet(SYS_clone, 0, CLONE_THREAD, Errno(EPERM));
#ifdef SYS_clone3
  f.Always(SYS_clone3, Errno(ENOSYS));  // its flags lie behind a pointer; the C library falls back to clone
#endif
  for (long nr :
       {long(SYS_kill), long(SYS_tkill), long(SYS_tgkill), long(SYS_rt_sigqueueinfo), long(SYS_rt_tgsigqueueinfo)})
    f.OneOf(nr, 0, {self}, kAllow, Errno(EPERM));
  for (long nr : {long(SYS_prlimit64), long(SYS_sched_setaffinity), long(SYS_sched_setparam),
                  long(SYS_sched_setscheduler), long(SYS_sched_setattr), long(SYS_migrate_pages), long(SYS_move_pages)})
    f.OneOf(nr, 0, {0, self}, kAllow, Errno(EPERM));
  // Typing into the terminal that the error output may be.
  f.OneOf(SYS_ioctl, 1, {std::uint32_t(TIOCSTI), std::uint32_t(TIOCLINUX)}, Errno(EPERM), kAllow);
  // clang-format off
  for (long nr : {long(SYS_ptrace), long(SYS_process_vm_readv), long(SYS_process_vm_writev), long(SYS_kcmp),
                  long(SYS_pidfd_open), long(SYS_pidfd_getfd), long(SYS_pidfd_send_signal), long(SYS_setpriority),
                  long(SYS_ioprio_set), long(SYS_bpf), long(SYS_perf_event_open), long(SYS_userfaultfd),
                  long(SYS_io_uring_setup), long(SYS_io_uring_enter), long(SYS_io_uring_register), long(SYS_keyctl),
                  long(SYS_add_key), long(SYS_request_key), long(SYS_mount), long(SYS_umount2), long(SYS_pivot_root),
                  long(SYS_chroot), long(SYS_unshare), long(SYS_setns), long(SYS_swapon), long(SYS_swapoff),
                  long(SYS_reboot), long(SYS_kexec_load), long(SYS_init_module), long(SYS_finit_module),
                  long(SYS_delete_module), long(SYS_acct), long(SYS_quotactl), long(SYS_syslog), long(SYS_personality),
                  long(SYS_fsopen), long(SYS_fsconfig), long(SYS_fsmount), long(SYS_fspick), long(SYS_move_mount),
                  long(SYS_open_tree), long(SYS_vhangup)})
    // clang-format on
    f.Always(nr, Errno(EPERM));
  return f.Install();
}

}  // namespace

bool LockDown(std::uint64_t addressSpace) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (addressSpace > 0) {
    const rlimit space{addressSpace, addressSpace};
    setrlimit(RLIMIT_AS, &space);
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    std::fprintf(stderr, "thumbrix-picture-helper: no cage: %s\n", std::strerror(errno));
    return false;
  }
  (void)ApplyLandlock();  // a kernel without it still gets the filter
  if (!InstallFilter()) {
    std::fprintf(stderr, "thumbrix-picture-helper: no cage: the system-call filter cannot be installed: %s\n",
                 std::strerror(errno));
    return false;
  }
  return true;
}

void LimitProcessorTime(double seconds) {
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  const double spent = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                       double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) * 1e-6;
  rlimit limit{};
  getrlimit(RLIMIT_CPU, &limit);
  const rlim_t wanted = rlim_t(std::ceil(spent + seconds)) + 1;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max ? wanted : limit.rlim_max;
  setrlimit(RLIMIT_CPU, &limit);
}

}  // namespace thumbrix::imaging
