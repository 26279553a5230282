// The expiry handler: passes the time limit's signal (or a terminating
// signal received from outside) on to the command and its process group,
// and starts the grace period that ends in KILL.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include "alloc.h"
#include "i18n.h"
#include "quote.h"
#include "signal_names.h"
#include "supervisor.h"

namespace {

// The handler sends what it received, or on ALRM the chosen signal, or
// KILL once the grace period is over: these, and the chosen signal.
constexpr int REPORTED_SIGNALS[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGKILL};

// A --verbose report, made whole by prepare_expiry_report for each signal
// the handler may send: the handler may interrupt the main flow, or
// itself, inside the allocator, the catalog or stdio, so all it does is
// write bytes.
struct ReportLine {
  int sig;
  char *text;
  size_t length;
};
ReportLine report_lines[std::size(REPORTED_SIGNALS) + 1];
size_t report_line_count = 0;

// Where the handler writes its reports, chosen so that the write never
// blocks: the report must not hold up the signals that follow it.
// Descriptor 2 itself cannot be made non-blocking, for its file status
// flags belong to an open file description that other processes share.
// Waiting for POLLOUT before a plain write is not enough either: another
// writer of the same pipe (the command, with 2>&1) can fill it between the
// poll and the write.  And pwritev2 with RWF_NOWAIT is refused by
// terminals and, on older kernels, by pipes.  So:
// - a regular file or a block device has no reader to wait for: the
//   report goes to descriptor 2;
// - a socket is written with send and MSG_DONTWAIT;
// - anything else (a pipe, a FIFO, a terminal) is opened anew, without
//   blocking, through /proc/self/fd/2: a description of runcap's own on
//   the same object.  A line of up to PIPE_BUF bytes then goes into a pipe
//   whole or not at all, and a full pipe or a stopped terminal refuses it
//   at once.  Where that open is refused (no /proc, or the object belongs
//   to another user) there is nowhere safe to write, and reports are
//   dropped.
// A report that cannot be written at once is dropped, not kept for later.
int report_fd = -1;
bool report_by_send = false;

int own_nonblocking_stderr() {
  int fd =
      open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Kept clear of the standard descriptors, which may have been closed.
  if (fd >= 0 && fd <= STDERR_FILENO) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    fd = moved;
  }
  return fd;
}

void choose_report_channel() {
  int flags = fcntl(STDERR_FILENO, F_GETFL);
  struct stat st;
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY ||
      fstat(STDERR_FILENO, &st) != 0)
    return;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    report_fd = STDERR_FILENO;
  } else if (S_ISSOCK(st.st_mode)) {
    report_fd = STDERR_FILENO;
    report_by_send = true;
  } else {
    report_fd = own_nonblocking_stderr();
  }
}

// The line error() would print: program name, message, newline.
void add_report_line(int sig, const char *format, const char *quoted) {
  for (size_t i = 0; i < report_line_count; i++)
    if (report_lines[i].sig == sig) return;
  if (report_line_count == std::size(report_lines)) return;
  char name[SIGNAL_NAME_BUFFER_SIZE];
  if (signal_name_from_number(sig, name) != 0)
    snprintf(name, sizeof name, "%d", sig);
  int prefix = snprintf(nullptr, 0, "%s: ", program_invocation_name);
  int body = snprintf(nullptr, 0, format, name, quoted);
  if (prefix < 0 || body < 0) return;
  size_t length = static_cast<size_t>(prefix) + static_cast<size_t>(body) + 1;
  char *text = static_cast<char *>(alloc_or_die(length + 1));
  snprintf(text, length + 1, "%s: ", program_invocation_name);
  snprintf(text + prefix, length + 1 - static_cast<size_t>(prefix), format,
           name, quoted);
  text[length - 1] = '\n';
  report_lines[report_line_count++] = {sig, text, length};
}

void report_signal(int sig) {
  if (report_fd < 0) return;
  for (size_t i = 0; i < report_line_count; i++) {
    const ReportLine &line = report_lines[i];
    if (line.sig != sig) continue;
    ssize_t ignored = report_by_send ? send(report_fd, line.text, line.length,
                                            MSG_DONTWAIT | MSG_NOSIGNAL)
                                     : write(report_fd, line.text, line.length);
    (void)ignored;
    return;
  }
}

}  // namespace

void prepare_expiry_report() {
  SupervisorSettings &settings = supervisor_settings;
  const char *format = translate("sending signal %s to command %s");
  const char *quoted = quote_for_message(settings.command_name);
  for (int sig : REPORTED_SIGNALS) add_report_line(sig, format, quoted);
  add_report_line(settings.expiry_signal, format, quoted);
  choose_report_channel();
}

void send_signal(pid_t target, int sig) {
  // The supervisor ignores its own copy of a group-wide signal, except
  // CHLD: ignoring CHLD would make the kernel reap the command unseen and
  // stop notifying the wait loop, which would then sleep for ever.  Its
  // own CHLD copy only wakes the wait loop, which looks and sleeps again.
  bool own_copy_ignored = target == 0 && sig != SIGCHLD;
  // ALRM is also the timer's signal: ignored for good, it would throw away
  // the end of the grace period and KILL would never come.  Setting it to
  // ignored once more discards the own copy, which stays pending while the
  // handler runs for ALRM; then the handler is put back as it was.
  struct sigaction alarm_action;
  bool alarm_kept = own_copy_ignored && sig == SIGALRM &&
                    sigaction(SIGALRM, nullptr, &alarm_action) == 0;
  if (own_copy_ignored) signal(sig, SIG_IGN);
  kill(target, sig);
  if (alarm_kept) {
    signal(SIGALRM, SIG_IGN);
    sigaction(SIGALRM, &alarm_action, nullptr);
  }
}

// Runs asynchronously: before the wait loop at any point of the main flow
// from the handlers' installation on (with the main flow's own reports
// held off, see report_with_signals_held), from then on only inside
// sigsuspend, and nested when a different handled signal arrives while it
// runs.  It touches the settings fields the main flow reads fresh
// (expired, expiry_signal, grace_seconds) and the timer kept by the first
// arming (made while the handled signals are held; the alarm where there
// is none).  It calls only async-signal-safe functions: kill, signal,
// sigaction, timer_settime or alarm, and for --verbose one write or send
// of a line made before the handlers were installed, on a descriptor that
// never blocks, so that the report goes before the signals but never
// holds them up.  The grace period is taken before anything is sent: a
// nested run then finds KILL as the next signal and sends only what it
// received, and the outer run arms the timer when it is done.  errno is
// restored on return so that a main-flow report interrupted between a
// failing call and its message still names the right error.
void on_expiry_signal(int sig) {
  SupervisorSettings &settings = supervisor_settings;
  int saved_errno = errno;
  if (sig == SIGALRM) {
    settings.expired = 1;
    sig = settings.expiry_signal;
  }
  // Before fork has returned, and in the child before execvp, there is no
  // command to pass the signal on to.
  if (settings.child_pid == 0) _exit(STATUS_SIGNAL_BASE + sig);
  // Any handled signal starts the grace period, once; a NaN is not 0.
  double grace_seconds = settings.grace_seconds;
  bool starts_grace = grace_seconds != 0.0;
  if (starts_grace) {
    settings.expiry_signal = SIGKILL;
    settings.grace_seconds = 0.0;
  }
  if (settings.verbose_mode) report_signal(sig);
  send_signal(settings.child_pid, sig);
  if (!settings.foreground_mode) {
    // The supervisor cannot ignore STOP: sent to the group it would stop
    // the supervisor too, which would then never send CONT or KILL.
    if (sig != SIGSTOP) send_signal(0, sig);
    // A stopped command would never act on the signal; CONT wakes it.
    if (sig != SIGKILL && sig != SIGCONT) {
      send_signal(settings.child_pid, SIGCONT);
      send_signal(0, SIGCONT);
    }
  }
  // The grace period is timed from the signal just sent, and armed only
  // now: with -s ALRM the group send above discards runcap's own pending
  // ALRM, and the end of a grace period shorter than this handler's run
  // would be discarded with it.
  if (starts_grace) rearm_expiry_timer(grace_seconds);
  errno = saved_errno;
}
