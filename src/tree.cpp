// --tree.  runcap, as the child subreaper, adopts whatever is orphaned
// inside the job, so every process descended from the command stays a
// descendant of runcap, whatever its process group or session.  The
// members are read from the kernel's children lists, or, where the kernel
// has none, from one scan of the parent fields in /proc per look.  A member
// that is runcap's own child is signalled by its process id, which cannot
// be reused before runcap reaps it; any other member only through a pidfd
// and after a check that it is still in the job, so that no unrelated
// process that took a stale id is ever signalled.
#include "tree.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <iterator>

#include "diagnostic.h"
#include "expiry.h"
#include "expiry_report.h"
#include "i18n.h"
#include "signals.h"
#include "sweep.h"
#include "timer.h"

namespace {

// The processes of one look: the whole of /proc for a scan, the members
// for the children lists.  Static, as the handler may not allocate.
constexpr size_t MAX_PROCESSES = 65536;
ProcessStat seen[MAX_PROCESSES];
size_t seen_count;
bool member[MAX_PROCESSES];
ProcessStat members[MAX_PROCESSES];
size_t member_count;
// Sent the signal of the sweep in progress.
pid_t sent[MAX_PROCESSES];
size_t sent_count;

volatile sig_atomic_t have_children_lists = 0;
volatile sig_atomic_t have_pidfds = 0;

// How long the job has, after its KILL, to be gone before runcap stops
// waiting: a member in uninterruptible sleep cannot die before it wakes.
constexpr double KILL_WAIT_SECONDS = 2.0;
volatile sig_atomic_t tree_killed = 0;

double monotonic_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}
volatile double killed_at = 0;

void add_member(pid_t pid) {
  if (member_count == MAX_PROCESSES) return;
  for (size_t i = 0; i < member_count; i++)
    if (members[i].pid == pid) return;
  ProcessStat stat;
  if (!read_process_stat(pid, &stat) || stat.state == 'Z' || stat.state == 'X')
    return;
  members[member_count++] = stat;
}

// Adds the children that the children list in path names.
void add_children_listed(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char children[512];
  ssize_t got;
  long value = -1;
  // A list of ids, each followed by a blank.
  while ((got = read(fd, children, sizeof children)) > 0) {
    for (ssize_t i = 0; i < got; i++) {
      char c = children[i];
      if (c >= '0' && c <= '9') {
        value = (value < 0 ? 0 : value * 10) + (c - '0');
      } else if (value >= 0) {
        add_member(static_cast<pid_t>(value));
        value = -1;
      }
    }
  }
  if (value >= 0) add_member(static_cast<pid_t>(value));
  close(fd);
}

// A children list of each thread of the process: /proc/PID/task/TID.
void add_children_of_thread(const char *name, void *data) {
  long tid = decimal_of(name);
  if (tid <= 0) return;
  char path[64];
  char *end = append_text(path, static_cast<const char *>(data));
  append_text(append_decimal(append_text(end, "/"), tid), "/children");
  add_children_listed(path);
}

// Adds the children that the children lists of pid's threads name; for a
// process of one thread that is the list of the thread of its own id.
void add_children_of(pid_t pid, long threads) {
  char tasks[48];
  append_text(append_decimal(append_text(tasks, "/proc/"), pid), "/task");
  if (threads == 1) {
    char name[24];
    append_decimal(name, pid);
    add_children_of_thread(name, tasks);
  } else {
    for_each_entry(tasks, add_children_of_thread, tasks);
  }
}

void collect_from_children_lists() {
  // runcap itself has one thread.
  add_children_of(getpid(), 1);
  for (size_t i = 0; i < member_count; i++)
    add_children_of(members[i].pid, members[i].threads);
}

void remember_seen(const ProcessStat &stat, void *) {
  if (seen_count < MAX_PROCESSES) seen[seen_count++] = stat;
}

// One scan of /proc, then the descendants of runcap among what it saw:
// a process is a member when its parent is runcap or a member.
void collect_from_scan() {
  seen_count = 0;
  for_each_process(remember_seen, nullptr);
  pid_t self = getpid();
  for (size_t i = 0; i < seen_count; i++) member[i] = false;
  for (bool added = true; added;) {
    added = false;
    for (size_t i = 0; i < seen_count; i++) {
      if (member[i]) continue;
      bool child = seen[i].parent == self;
      for (size_t j = 0; !child && j < member_count; j++)
        child = members[j].pid == seen[i].parent;
      if (!child) continue;
      member[i] = true;
      members[member_count++] = seen[i];
      added = true;
    }
  }
}

void collect_members() {
  member_count = 0;
  if (have_children_lists)
    collect_from_children_lists();
  else
    collect_from_scan();
}

bool still_in_job(pid_t pid, void *) {
  ProcessStat stat;
  if (!read_process_stat(pid, &stat)) return false;
  if (stat.parent == getpid()) return true;
  for (size_t i = 0; i < member_count; i++)
    if (members[i].pid == stat.parent) return true;
  return false;
}

// Sends sig, and then CONT when with_cont, to m.
void send_to(const ProcessStat &m, int sig, bool with_cont) {
  if (m.parent == getpid()) {
    if (kill(m.pid, sig) == 0 && with_cont) kill(m.pid, SIGCONT);
  } else if (have_pidfds) {
    signal_pinned(m.pid, sig, with_cont, still_in_job, nullptr);
  }
}

bool was_sent(pid_t pid) {
  for (size_t i = 0; i < sent_count; i++)
    if (sent[i] == pid) return true;
  return false;
}

// Whether the send to the command and to runcap's group reached m.
bool reached_already(const ProcessStat &m, bool all_members) {
  if (all_members) return false;
  const SupervisorSettings &settings = supervisor_settings;
  if (m.pid == settings.child_pid) return true;
  return settings.signals_group && m.group == getpgrp();
}

// One look: sends sig to the members not yet sent it; says whether there
// were any.
bool sweep_once(int sig, bool all_members, bool report) {
  collect_members();
  bool any = false;
  for (size_t i = 0; i < member_count; i++) {
    const ProcessStat &m = members[i];
    if (reached_already(m, all_members) || was_sent(m.pid)) continue;
    if (!any && report) report_tree_signal(sig);
    any = true;
    if (sent_count < MAX_PROCESSES) sent[sent_count++] = m.pid;
    // CONT follows on the terms of the sends to the command and its
    // group: not after KILL, and not where those go to the command alone.
    send_to(
        m, sig,
        sig != SIGKILL && sig != SIGCONT && supervisor_settings.signals_group);
  }
  return any;
}

}  // namespace

void set_up_tree() {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    print_error(errno, "%s",
                translate("warning: cannot adopt the orphans of COMMAND; "
                          "those that escape are not timed out"));
  int fd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (fd >= 0) {
    close(fd);
    have_pidfds = 1;
  } else {
    print_error(errno, "%s",
                translate("warning: no pidfds; only the children of runcap "
                          "itself are signalled"));
  }
  char path[64];
  append_text(append_decimal(append_text(path, "/proc/self/task/"), getpid()),
              "/children");
  have_children_lists = access(path, R_OK) == 0;
}

void signal_tree(int sig, bool all_members) {
  int saved_errno = errno;
  // The sweep's lists are shared: another handled signal, whose handler
  // would sweep too, waits until this one is done.
  sigset_t handled;
  sigset_t before;
  fill_handled_set(&handled);
  sigprocmask(SIG_BLOCK, &handled, &before);
  sent_count = 0;
  bool report = supervisor_settings.verbose_mode;
  // For KILL until a look finds nobody new (a killed member cannot fork);
  // for any other signal a few looks, as a member that ignores it and
  // forks could keep them going for ever: the KILL catches the rest.
  int looks = sig == SIGKILL ? 1000 : 3;
  for (int look = 0; look < looks; look++) {
    if (!sweep_once(sig, all_members, report && look == 0)) break;
    report = false;
  }
  if (sig == SIGKILL && !tree_killed) {
    killed_at = monotonic_seconds();
    tree_killed = 1;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved_errno;
}

bool tree_has_members() {
  collect_members();
  return member_count > 0;
}

void end_leftovers(const sigset_t *sleep_mask) {
  SupervisorSettings &settings = supervisor_settings;
  // From here the handler passes signals to the job alone: the command is
  // gone, and its id may be taken by another process.
  settings.command_ended = 1;
  if (!tree_has_members()) return;
  signal_tree(settings.chosen_signal, true);
  if (tree_killed) {
    // A grace period had ended already, in KILL.
    signal_tree(SIGKILL, true);
  } else if (!settings.grace_started) {
    double grace = settings.grace_seconds;
    if (grace != 0.0) {
      // The grace period starts now: its ALRM brings the KILL.
      settings.expiry_signal = SIGKILL;
      settings.grace_seconds = 0.0;
      settings.grace_started = 1;
      replace_expiry_timer(grace);
    } else {
      // The time limit ended with the command, and no grace was asked for.
      replace_expiry_timer(0);
      signal_tree(SIGKILL, true);
    }
  }
  // A grace period already running brings the KILL when it ends.
  // Reaps the members that are runcap's children as they end, and looks
  // again every few milliseconds for the others, whose end no signal
  // announces; the handlers run while it sleeps.
  for (;;) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!tree_has_members()) return;
    if (tree_killed && monotonic_seconds() - killed_at > KILL_WAIT_SECONDS)
      return;
    timespec tick = {0, 5000000};
    ppoll(nullptr, 0, &tick, sleep_mask);
  }
}
