// Finding processes in /proc and signalling them through pidfds.
#include "sweep.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <iterator>

namespace {

// The layout of the records getdents64 writes. d_name is declared with one byte, but the name runs
// on to its null within the d_reclen bytes of the record.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Reads a decimal number at *p (an optional '-' first) and moves past it.
long read_number(const char **p) {
  // The sign matters for stat fields such as the terminal's foreground group, which is -1 for a
  // process without a terminal.
  bool negative = **p == '-';
  if (negative) ++*p;
  long value = 0;
  while (**p >= '0' && **p <= '9') value = value * 10 + (*(*p)++ - '0');
  return negative ? -value : value;
}

}  // namespace

// Returns -1 for an empty text or one with anything but digits. The limit is tested before each
// multiplication, so the result is at most 1000000009 and fits a pid_t.
long decimal_of(const char *text) {
  if (*text == '\0') return -1;
  long value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9' || value > 100000000) return -1;
    value = value * 10 + (*text - '0');
  }
  return value;
}

// Returns the address of the closing null, so that calls can be nested, each going on where the
// last stopped. The caller provides the room.
char *append_text(char *p, const char *text) {
  while (*text) *p++ = *text++;
  *p = '\0';
  return p;
}

// Takes a value that is not negative. The digits come out last first and are copied in reverse;
// the do loop gives 0 its one digit.
char *append_decimal(char *p, long value) {
  char digits[24];
  int n = 0;
  do digits[n++] = static_cast<char>('0' + value % 10);
  while ((value /= 10) > 0);
  while (n > 0) *p++ = digits[--n];
  *p = '\0';
  return p;
}

bool for_each_entry(const char *path, void (*visit)(const char *, void *),
                    void *context) {
  int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(LinuxDirent64) char buffer[8192];
  long n;
  while ((n = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
    for (long at = 0; at < n;) {
      const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer + at);
      at += entry->d_reclen;
      visit(entry->d_name, context);
    }
  }
  close(dir);
  return true;
}

// On false, stat may be partly filled and must not be used.
bool read_process_stat(pid_t pid, ProcessStat *stat) {
  char path[40];
  append_text(append_decimal(append_text(path, "/proc/"), pid), "/stat");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The name in parentheses may hold anything, up to 64 bytes here; the
  // fields wanted follow its last ')'.
  char text[512];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // With "12 (a) b) S 1 12", the first ')' is still inside the name "a) b"; the last one leads to
  // state S, parent 1 and group 12.
  const char *close_paren = nullptr;
  for (const char *p = text; *p; ++p)
    if (*p == ')') close_paren = p;
  if (close_paren == nullptr || close_paren[1] != ' ') return false;
  const char *p = close_paren + 2;
  stat->pid = pid;
  stat->state = *p++;
  if (*p++ != ' ') return false;
  stat->parent = static_cast<pid_t>(read_number(&p));
  if (*p++ != ' ') return false;
  stat->group = static_cast<pid_t>(read_number(&p));
  // Fields 6 to 19, then the number of threads.
  for (int field = 6; field <= 20; field++) {
    if (*p++ != ' ') return false;
    long value = read_number(&p);
    if (field == 20) stat->threads = value;
  }
  return true;
}

namespace {

struct ProcessVisit {
  void (*visit)(const ProcessStat &, void *);
  void *context;
  pid_t self;
};

// Names that are not numbers, such as "self", come back from decimal_of as -1 and are passed over,
// as is a process that ends before its stat is read.
void visit_process_entry(const char *name, void *data) {
  const ProcessVisit &v = *static_cast<ProcessVisit *>(data);
  long pid = decimal_of(name);
  ProcessStat stat;
  if (pid <= 0 || pid == v.self ||
      !read_process_stat(static_cast<pid_t>(pid), &stat))
    return;
  if (stat.state != 'Z' && stat.state != 'X') v.visit(stat, v.context);
}

}  // namespace

bool for_each_process(void (*visit)(const ProcessStat &, void *),
                      void *context) {
  ProcessVisit v = {visit, context, getpid()};
  return for_each_entry("/proc", visit_process_entry, &v);
}

// Returns 0 or an error number, ESRCH if still_meant refuses, and leaves errno as it was. The
// SIGCONT lets a stopped process act on sig; its own result is not reported.
int signal_pinned(pid_t pid, int sig, bool with_cont,
                  bool (*still_meant)(pid_t, void *), void *context) {
  int saved_errno = errno;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int result = fd < 0 ? errno : 0;
  // Checked while the pidfd holds the process: if it is still alive when
  // the signal goes, its id was its own all along.
  if (fd >= 0) {
    if (!still_meant(pid, context))
      result = ESRCH;
    else if (syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) != 0)
      result = errno;
    else if (with_cont)
      syscall(SYS_pidfd_send_signal, fd, SIGCONT, nullptr, 0);
    close(fd);
  }
  errno = saved_errno;
  return result;
}

namespace {

struct GroupKill {
  pid_t group;
  pid_t killed[1024];
  size_t killed_count;
  bool found_new;
};

// Reads the group afresh, since the id may have passed to another process after the scan read it.
bool in_group(pid_t pid, void *context) {
  ProcessStat stat;
  return read_process_stat(pid, &stat) &&
         stat.group == static_cast<GroupKill *>(context)->group;
}

void kill_if_member(const ProcessStat &stat, void *context) {
  GroupKill &kill = *static_cast<GroupKill *>(context);
  if (stat.group != kill.group) return;
  // A killed process can still be listed for a while; counting it again would keep found_new set
  // and the rounds going.
  for (size_t i = 0; i < kill.killed_count; i++)
    if (kill.killed[i] == stat.pid) return;
  if (signal_pinned(stat.pid, SIGKILL, false, in_group, &kill) != 0) return;
  kill.found_new = true;
  if (kill.killed_count < std::size(kill.killed))
    kill.killed[kill.killed_count++] = stat.pid;
}

}  // namespace

// Scans again because a member may fork during a scan: if 11 forks 12 behind the first round, the
// second kills 12 and the third, finding nothing new, returns. The caller itself is spared, as
// for_each_process leaves it out. The static list makes this unfit for overlapping calls.
void kill_group_members(pid_t group) {
  static GroupKill kill;
  kill.group = group;
  kill.killed_count = 0;
  // Bounded all the same, for a group that outgrows the list.
  for (int round = 0; round < 64; round++) {
    kill.found_new = false;
    if (!for_each_process(kill_if_member, &kill) || !kill.found_new) return;
  }
}
