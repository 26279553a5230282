// One write per diagnostic line: a failing or shared standard error then
// shows each line whole or not at all, where writing the name, the message
// and the error text separately could leave a line cut after its name.
#include "diagnostic.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "locale_setup.h"

volatile sig_atomic_t standard_error_failed = 0;

namespace {

// Writes the pieces with writev, and what a short write left with more.
void write_pieces(iovec *pieces, int count) {
  while (count > 0) {
    ssize_t n = writev(STDERR_FILENO, pieces, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      standard_error_failed = 1;
      return;
    }
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char *>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
}

}  // namespace

void write_standard_error(const char *text, size_t length) {
  iovec piece = {const_cast<char *>(text), length};
  write_pieces(&piece, 1);
}

void print_error(int errnum, const char *format, ...) {
  int saved_errno = errno;
  need_locale();
  fflush(stdout);
  char small[512];
  char *message = small;
  va_list args;
  va_start(args, format);
  int length = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) length = 0;
  if (static_cast<size_t>(length) >= sizeof small) {
    // A long operand: the whole line still goes in one piece.  Should
    // not even that be had, the line goes cut short rather than in parts.
    char *whole = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (whole != nullptr) {
      va_start(args, format);
      vsnprintf(whole, static_cast<size_t>(length) + 1, format, args);
      va_end(args);
      message = whole;
    } else {
      length = static_cast<int>(sizeof small) - 1;
    }
  }
  const char *name = program_invocation_name;
  const char *error_text = errnum != 0 ? strerror(errnum) : "";
  iovec pieces[] = {
      {const_cast<char *>(name), strlen(name)},
      {const_cast<char *>(": "), 2},
      {message, static_cast<size_t>(length)},
      {const_cast<char *>(": "), errnum != 0 ? 2u : 0u},
      {const_cast<char *>(error_text), strlen(error_text)},
      {const_cast<char *>("\n"), 1},
  };
  write_pieces(pieces, static_cast<int>(sizeof pieces / sizeof pieces[0]));
  if (message != small) free(message);
  errno = saved_errno;
}
