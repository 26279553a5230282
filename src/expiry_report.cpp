// The --verbose report: one line for each signal the expiry handler sends,
// written before the signal without ever holding it up.
#include "expiry_report.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <iterator>

#include "alloc.h"
#include "diagnostic.h"
#include "expiry.h"
#include "i18n.h"
#include "quote.h"
#include "signal_names.h"

namespace {

// The handler sends what it received, or on ALRM the chosen signal, or
// KILL once the grace period is over: these, and the chosen signal.
constexpr int REPORTED_SIGNALS[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGKILL};

// Each line is made whole beforehand, as error() would print it: the
// handler may interrupt the main flow inside the allocator, the catalog or
// stdio, so all it does is hand bytes to the kernel.  Lines are never
// changed once made (a pipe may hold the very pages, see below).
struct ReportLine {
  int sig;
  const char *text;
  size_t length;
};
struct ReportLines {
  ReportLine lines[std::size(REPORTED_SIGNALS) + 1];
  size_t count;
};
// For the command, and for the other members of the job (--tree).
ReportLines command_lines;
ReportLines tree_lines;

// How a report reaches standard error without blocking and without
// touching the file status flags of descriptor 2, which belong to an open
// file description that other processes share:
// - a regular file or a block device has no reader to wait for: write(2);
// - a socket: send with MSG_DONTWAIT;
// - a pipe or FIFO: vmsplice with SPLICE_F_NONBLOCK, which needs nothing
//   but the descriptor itself, so it works whoever owns the pipe;
// - a terminal or another device: a description of runcap's own, opened
//   without blocking through /proc/self/fd/2, or, where that is refused
//   (the terminal belongs to another user), through /dev/tty when that is
//   the same terminal.  Where neither can be had, reports are dropped.
// A standard error that is closed, or open only for reading, fails every
// report.
enum class Channel { DROP, FAIL, WRITE, SEND, SPLICE };
Channel channel = Channel::DROP;
int report_fd = -1;
// For a pipe where vmsplice is refused (a seccomp policy): the own reopen.
int splice_fallback_fd = -1;

// fd moved clear of the standard descriptors, which may have been closed.
int above_standard_descriptors(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

int open_without_blocking(const char *path) {
  return above_standard_descriptors(
      open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// runcap's controlling terminal, when it is the device standard error is.
int controlling_terminal_if(dev_t device) {
  int fd = open_without_blocking("/dev/tty");
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_rdev != device)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

void choose_report_channel() {
  int flags = fcntl(STDERR_FILENO, F_GETFL);
  struct stat st;
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY ||
      fstat(STDERR_FILENO, &st) != 0) {
    channel = Channel::FAIL;
  } else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    channel = Channel::WRITE;
    report_fd = STDERR_FILENO;
  } else if (S_ISSOCK(st.st_mode)) {
    channel = Channel::SEND;
  } else if (S_ISFIFO(st.st_mode)) {
    channel = Channel::SPLICE;
    splice_fallback_fd = open_without_blocking("/proc/self/fd/2");
  } else {
    report_fd = open_without_blocking("/proc/self/fd/2");
    if (report_fd < 0 && isatty(STDERR_FILENO))
      report_fd = controlling_terminal_if(st.st_rdev);
    channel = report_fd >= 0 ? Channel::WRITE : Channel::DROP;
  }
}

// A copy of text that does not cross a page boundary when it fits in a
// page, so that vmsplice puts it into the pipe as one buffer: whole, or
// not at all when the pipe is full.
char *place_in_one_page(size_t length) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char *block = static_cast<char *>(alloc_or_die(length + page));
  size_t into_page = reinterpret_cast<uintptr_t>(block) % page;
  if (length <= page && into_page + length > page) block += page - into_page;
  return block;
}

void add_report_line(ReportLines *table, int sig, const char *format,
                     const char *quoted) {
  for (size_t i = 0; i < table->count; i++)
    if (table->lines[i].sig == sig) return;
  char name[SIGNAL_NAME_BUFFER_SIZE];
  if (signal_name_from_number(sig, name) != 0)
    snprintf(name, sizeof name, "%d", sig);
  int prefix = snprintf(nullptr, 0, "%s: ", program_invocation_name);
  int body = snprintf(nullptr, 0, format, name, quoted);
  if (prefix < 0 || body < 0) return;
  size_t length = static_cast<size_t>(prefix) + static_cast<size_t>(body) + 1;
  char *text = place_in_one_page(length + 1);
  snprintf(text, length + 1, "%s: ", program_invocation_name);
  snprintf(text + prefix, length + 1 - static_cast<size_t>(prefix), format,
           name, quoted);
  text[length - 1] = '\n';
  table->lines[table->count++] = {sig, text, length};
}

// A write that found no room at once: the report is dropped, and that is
// no failure of standard error.
bool no_room_now(int e) {
  return e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ENOBUFS;
}

ssize_t hand_over(const ReportLine &line) {
  switch (channel) {
    case Channel::WRITE:
      return write(report_fd, line.text, line.length);
    case Channel::SEND:
      return send(STDERR_FILENO, line.text, line.length,
                  MSG_DONTWAIT | MSG_NOSIGNAL);
    case Channel::SPLICE: {
      iovec piece = {const_cast<char *>(line.text), line.length};
      ssize_t n = vmsplice(STDERR_FILENO, &piece, 1, SPLICE_F_NONBLOCK);
      bool refused = n < 0 && (errno == ENOSYS || errno == EPERM);
      if (refused && splice_fallback_fd >= 0)
        return write(splice_fallback_fd, line.text, line.length);
      if (refused) errno = EAGAIN;
      return n;
    }
    case Channel::DROP:
    case Channel::FAIL:
      break;
  }
  errno = channel == Channel::FAIL ? EBADF : EAGAIN;
  return -1;
}

void add_report_lines(ReportLines *table, const char *format,
                      const char *quoted) {
  for (int sig : REPORTED_SIGNALS) add_report_line(table, sig, format, quoted);
  add_report_line(table, supervisor_settings.expiry_signal, format, quoted);
}

void report_from(const ReportLines &table, int sig) {
  for (size_t i = 0; i < table.count; i++) {
    if (table.lines[i].sig != sig) continue;
    int saved_errno = errno;
    if (hand_over(table.lines[i]) < 0 && !no_room_now(errno))
      standard_error_failed = 1;
    errno = saved_errno;
    return;
  }
}

}  // namespace

void prepare_expiry_report() {
  const char *quoted = quote_for_message(supervisor_settings.command_name);
  add_report_lines(&command_lines, translate("sending signal %s to command %s"),
                   quoted);
  if (supervisor_settings.tree_mode)
    add_report_lines(
        &tree_lines,
        translate("sending signal %s to the rest of the job of command %s"),
        quoted);
  choose_report_channel();
}

void report_expiry_signal(int sig) {
  report_from(command_lines, sig);
}

void report_tree_signal(int sig) {
  report_from(tree_lines, sig);
}
