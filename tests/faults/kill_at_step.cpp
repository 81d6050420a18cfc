// kill-at-step: runs a program and kills it with SIGKILL just before one chosen step of its
// file writes, so that the tests can look at what a crash at that moment leaves on disk.
//
//   kill-at-step --watch DIR [--watch DIR]... [--kill-at N] [--log FILE] [--armed] -- PROGRAM
//   ARGS...
//
// A step is one system call of PROGRAM's own process (any thread; not of the programs it
// starts) that changes a file or folder under a watched folder: an open for writing or
// creating, a write, a truncation, a flush to disk, a mode change, a folder made or removed,
// a rename, link, symbolic link or removal. Steps are counted from the moment this runner gets
// SIGUSR1 (at once with --armed), so that what a test does before the operation it examines
// does not count. Each counted step is appended to the log as "N call path[ -> path]".
// With --kill-at N the program is killed when it is about to make step N, which it never
// makes. The programs that PROGRAM starts run on; their calls are never counted.
//
// The program runs with the runner's standard streams; the runner exits with the program's
// exit code, or 128 + the signal that ended it. 125: the system refused the tracing.
//
// The steps are found with a seccomp filter that stops only the listed system calls for a
// ptrace tracer: other calls run at full speed.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_AARCH64;
#else
#error "kill-at-step knows the system calls of x86-64 and AArch64"
#endif

// How a call names what it changes.
enum class Names { fd, path, at_path, two_paths, two_at_paths, link_at };

struct Call {
  long nr;
  const char* name;
  Names names;
  int arg = 0;           // the first argument that names it
  bool open_flags = false;  // counts only when its flags write or create
  int flags_arg = 0;
};

const Call calls[] = {
    {SYS_write, "write", Names::fd},
    {SYS_pwrite64, "pwrite64", Names::fd},
    {SYS_writev, "writev", Names::fd},
    {SYS_pwritev, "pwritev", Names::fd},
    {SYS_pwritev2, "pwritev2", Names::fd},
    {SYS_ftruncate, "ftruncate", Names::fd},
    {SYS_fsync, "fsync", Names::fd},
    {SYS_fdatasync, "fdatasync", Names::fd},
    {SYS_fchmod, "fchmod", Names::fd},
    {SYS_fallocate, "fallocate", Names::fd},
    {SYS_sendfile, "sendfile", Names::fd},
    {SYS_copy_file_range, "copy_file_range", Names::fd, 2},
    {SYS_openat, "openat", Names::at_path, 0, true, 2},
    {SYS_mkdirat, "mkdirat", Names::at_path},
    {SYS_unlinkat, "unlinkat", Names::at_path},
    {SYS_truncate, "truncate", Names::path},
    {SYS_fchmodat, "fchmodat", Names::at_path},
    {SYS_renameat, "renameat", Names::two_at_paths},
    {SYS_renameat2, "renameat2", Names::two_at_paths},
    {SYS_linkat, "linkat", Names::two_at_paths},
    {SYS_symlinkat, "symlinkat", Names::link_at},
#ifdef SYS_open  // the older calls that some systems still have
    {SYS_open, "open", Names::path, 0, true, 1},
    {SYS_creat, "creat", Names::path},
    {SYS_mkdir, "mkdir", Names::path},
    {SYS_rmdir, "rmdir", Names::path},
    {SYS_unlink, "unlink", Names::path},
    {SYS_chmod, "chmod", Names::path},
    {SYS_rename, "rename", Names::two_paths},
    {SYS_link, "link", Names::two_paths},
    {SYS_symlink, "symlink", Names::path, 1},
#endif
};

const Call* find_call(std::uint64_t nr) {
  for (const Call& c : calls)
    if (static_cast<std::uint64_t>(c.nr) == nr) return &c;
  return nullptr;
}

volatile sig_atomic_t armed = 0;
void arm(int) { armed = 1; }

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "kill-at-step: %s: %s\n", what, std::strerror(errno));
  std::exit(125);
}

// Traps the listed calls for the tracer; everything else runs as usual.
bool install_filter() {
  std::vector<sock_filter> code;
  code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, own_arch, 1, 0));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (const Call& c : calls) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(c.nr), 0, 1));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

std::string read_link(const std::string& p) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A NUL-terminated text in the traced thread's memory, read page by page.
std::string read_text(pid_t tid, std::uint64_t address) {
  std::string out;
  int mem = ::open(("/proc/" + std::to_string(tid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return out;
  constexpr std::uint64_t page = 4096;
  while (out.size() < PATH_MAX) {
    char buf[page];
    std::uint64_t want = page - address % page;
    ssize_t n = ::pread(mem, buf, want, static_cast<off_t>(address));
    if (n <= 0) break;
    auto len = ::strnlen(buf, static_cast<std::size_t>(n));
    out.append(buf, len);
    if (len < static_cast<std::size_t>(n)) break;
    address += static_cast<std::uint64_t>(n);
  }
  ::close(mem);
  return out;
}

// The path a thread's call means, made absolute by the thread's folder or a folder descriptor.
std::string absolute(pid_t tid, std::int64_t dirfd, const std::string& path) {
  if (path.starts_with('/')) return fs::path(path).lexically_normal().string();
  std::string proc = "/proc/" + std::to_string(tid);
  std::string base = dirfd == AT_FDCWD ? read_link(proc + "/cwd")
                                       : read_link(proc + "/fd/" + std::to_string(dirfd));
  return (fs::path(base) / path).lexically_normal().string();
}

std::string fd_path(pid_t tid, std::uint64_t fd) {
  return read_link("/proc/" + std::to_string(tid) + "/fd/" + std::to_string(static_cast<int>(fd)));
}

struct Runner {
  pid_t program = -1;
  std::vector<std::string> watched;
  long kill_at = 0;
  int log = -1;
  long count = 0;
  bool killed = false;

  bool is_watched(const std::string& p) const {
    for (const auto& w : watched)
      if (p == w || (p.starts_with(w) && p[w.size()] == '/')) return true;
    return false;
  }

  bool in_program(pid_t tid) const {
    if (tid == program) return true;
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(program) + "/task/" + std::to_string(tid)).c_str(),
                  &st) == 0;
  }

  // The files a call changes; none when it changes nothing watched.
  std::vector<std::string> changed(pid_t tid, const Call& c, const std::uint64_t* a) const {
    auto text = [&](int i) { return read_text(tid, a[i]); };
    auto at = [&](int fd_arg, int path_arg) {
      return absolute(tid, static_cast<std::int64_t>(static_cast<int>(a[fd_arg])), text(path_arg));
    };
    if (c.open_flags) {
      auto flags = static_cast<int>(a[c.flags_arg]);
      if (!(flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC))) return {};
    }
    switch (c.names) {
      case Names::fd: return {fd_path(tid, a[c.arg])};
      case Names::path: return {absolute(tid, AT_FDCWD, text(c.arg))};
      case Names::at_path: return {at(0, 1)};
      case Names::two_paths:
        return {absolute(tid, AT_FDCWD, text(0)), absolute(tid, AT_FDCWD, text(1))};
      case Names::two_at_paths: return {at(0, 1), at(2, 3)};
      case Names::link_at: return {at(1, 2)};
    }
    return {};
  }

  void step(pid_t tid) {
    if (!armed || killed || !in_program(tid)) return;
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_SECCOMP)
      return;
    const Call* c = find_call(info.seccomp.nr);
    if (!c) return;
    auto paths = changed(tid, *c, info.seccomp.args);
    bool any = false;
    for (const auto& p : paths) any = any || is_watched(p);
    if (!any) return;
    ++count;
    std::string line = std::to_string(count) + " " + c->name + " " + paths[0];
    if (paths.size() > 1) line += " -> " + paths[1];
    line += '\n';
    if (log >= 0 && ::write(log, line.data(), line.size()) < 0) die("log");
    if (count == kill_at) {
      ::kill(program, SIGKILL);
      killed = true;
    }
  }

  // Follows every traced thread and process until none is left; the program's status.
  int follow() {
    int status = 0;
    while (true) {
      int st = 0;
      pid_t tid = ::waitpid(-1, &st, __WALL);
      if (tid < 0) {
        if (errno == EINTR) continue;
        break;  // nothing left to follow
      }
      if (WIFEXITED(st) || WIFSIGNALED(st)) {
        if (tid == program) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        continue;
      }
      if (!WIFSTOPPED(st)) continue;
      int sig = WSTOPSIG(st);
      int event = st >> 16;
      int pass = 0;
      if (event == PTRACE_EVENT_SECCOMP) step(tid);
      // A new tracee starts with SIGSTOP; events arrive as SIGTRAP. Other signals go on.
      else if (event == 0 && sig != SIGSTOP && sig != SIGTRAP)
        pass = sig;
      // NOLINTNEXTLINE(performance-no-int-to-ptr): ptrace takes the signal in its data pointer
      ::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
    }
    return status;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Runner runner;
  const char* log_path = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--armed") {
      armed = 1;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--watch")
      runner.watched.push_back(fs::absolute(argv[++i]).lexically_normal().string());
    else if (a == "--kill-at")
      runner.kill_at = std::atol(argv[++i]);
    else if (a == "--log")
      log_path = argv[++i];
    else
      break;
  }
  if (i >= argc) {
    std::fprintf(stderr,
                 "usage: kill-at-step --watch DIR [--kill-at N] [--log FILE] [--armed] -- PROGRAM "
                 "ARGS...\n");
    return 2;
  }
  for (auto& w : runner.watched)
    while (w.size() > 1 && w.ends_with('/')) w.pop_back();
  if (log_path) {
    runner.log = ::open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (runner.log < 0) die("log");
  }
  struct sigaction sa {};
  sa.sa_handler = arm;  // no SA_RESTART: the wait returns and sees it
  ::sigaction(SIGUSR1, &sa, nullptr);

  runner.program = ::fork();
  if (runner.program < 0) die("fork");
  if (runner.program == 0) {
    ::signal(SIGUSR1, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // A sanitizer's leak check traces the process itself, which a traced process cannot allow.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("detect_leaks=0").c_str(), 1);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) die("ptrace");
    ::raise(SIGSTOP);
    if (!install_filter()) die("seccomp");
    ::execvp(argv[i], argv + i);
    die(argv[i]);
  }
  // The program holds the streams; the runner keeps none open, so the program's end is seen.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ::dup2(null, 0);
  ::dup2(null, 1);

  int st = 0;
  if (::waitpid(runner.program, &st, 0) != runner.program || !WIFSTOPPED(st)) return 125;
  long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK |
                 PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): ptrace takes the options in its data pointer
  if (::ptrace(PTRACE_SETOPTIONS, runner.program, nullptr, reinterpret_cast<void*>(options)) != 0)
    die("ptrace");
  ::ptrace(PTRACE_CONT, runner.program, nullptr, nullptr);
  return runner.follow();
}
