// The exit-time output check and the stream routines beneath it.  The
// routines look into glibc's FILE record directly: its flag word and buffer
// pointers tell what an ordinary stdio query cannot (is the stream in its
// push-back area, is anything buffered at all).
#include "output_check.h"

#include <errno.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "alloc.h"
#include "diagnostic.h"
#include "i18n.h"
#include "quote.h"

const char *output_file_name = nullptr;
bool ignore_broken_pipe = false;

// Bits of glibc's FILE _flags word.
constexpr int STREAM_EOF_SEEN = 0x10;
constexpr int STREAM_ERR_SEEN = 0x20;
constexpr int STREAM_IN_BACKUP = 0x100;

void set_output_file_name(const char *name) {
  output_file_name = name;
}

void set_ignore_broken_pipe(bool ignore) {
  ignore_broken_pipe = ignore;
}

// Runs inside exit.  It ends the process with _exit so that no other exit
// handler runs after the standard streams are closed and none is flushed
// twice.
void check_output_at_exit() {
  if (close_and_check_stream(stdout) != 0 &&
      !(ignore_broken_pipe && errno == EPIPE)) {
    int e = errno;
    const char *message = translate("write error");
    if (output_file_name != nullptr)
      print_error(e, "%s: %s", quote_with_colon(output_file_name), message);
    else
      print_error(e, "%s", message);
    _exit(failure_exit_status);
  }
  // Standard error itself failed, now or in an earlier write: there is
  // nowhere left to say so.
  if (close_and_check_stream(stderr) != 0 || standard_error_failed)
    _exit(failure_exit_status);
}

#ifndef __has_feature
#define __has_feature(feature) 0
#endif

int finish_with_output_check(int status) {
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
  return status;
#else
  check_output_at_exit();
  _exit(status);
#endif
}

// A stream whose descriptor was never open passes as long as nothing was
// waiting to be written to it; an error indicator set earlier means output
// was lost even though the final flush and close went well.
int close_and_check_stream(FILE *stream) {
  int saved_errno = errno;
  bool pending = __fpending(stream) != 0;
  bool had_error = (stream->_flags & STREAM_ERR_SEEN) != 0;
  bool failed = close_stream_synced(stream) != 0;

  if (had_error) {
    if (!failed) errno = 0;
    return -1;
  }
  if (!failed) {
    errno = saved_errno;
    return 0;
  }
  if (pending) return -1;
  return errno == EBADF ? 0 : -1;
}

// Flushing a reading stream first puts the descriptor's offset where the
// reader stopped, so that a process sharing the descriptor reads on from
// there.  A descriptor that cannot seek has no such offset to keep.
int close_stream_synced(FILE *stream) {
  int fd = fileno(stream);
  if (fd < 0) return fclose(stream);
  if (__freading(stream) != 0 && lseek64(fd, 0, SEEK_CUR) == -1)
    return fclose(stream);
  if (flush_stream_synced(stream) == 0) return fclose(stream);

  // The flush's write error is the one worth reporting.
  int e = errno;
  int r = fclose(stream);
  if (e != 0) {
    errno = e;
    return -1;
  }
  return r;
}

// fflush miscounts the position of a stream delivering pushed-back
// characters; a seek to the current position first leaves the push-back
// area and makes the position exact.
int flush_stream_synced(FILE *stream) {
  if (stream != nullptr && __freading(stream) != 0 &&
      (stream->_flags & STREAM_IN_BACKUP) != 0)
    seek_stream_fast(stream, 0, SEEK_CUR);
  return fflush(stream);
}

// With nothing buffered in either direction and no push-back area, moving
// the descriptor and the cached offset is all a seek has to do.
int seek_stream_fast(FILE *stream, int64_t offset, int whence) {
  if (stream->_IO_read_ptr == stream->_IO_read_end &&
      stream->_IO_write_base == stream->_IO_write_ptr &&
      stream->_IO_save_base == nullptr) {
    off64_t pos = lseek64(fileno(stream), offset, whence);
    if (pos == -1) return -1;
    stream->_flags &= ~STREAM_EOF_SEEN;
    stream->_offset = pos;
    return 0;
  }
  return fseeko64(stream, offset, whence);
}
