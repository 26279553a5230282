// The exit-time output check and the stream routines beneath it.
#pragma once

#include <cstdint>
#include <cstdio>

extern const char *output_file_name;
extern bool ignore_broken_pipe;

void set_output_file_name(const char *name);
void set_ignore_broken_pipe(bool ignore);

// Registered with atexit: closes standard output and standard error; lost
// output ends the process through _exit(failure_exit_status).
void check_output_at_exit();

// Ends the process with status after the check, for a caller whose other
// exit handlers have nothing left to do: the rest of exit (flushing streams
// the check has closed, the C library's and the loader's own clean-up) is
// skipped.  Builds with AddressSanitizer return status instead, for main to
// return as it would without this: the sanitizer's leak check runs inside
// exit.
int finish_with_output_check(int status);

// 0 when the stream was closed and no output was lost; -1 otherwise, errno
// giving the reason (0 when no system error applies).
int close_and_check_stream(FILE *stream);
int close_stream_synced(FILE *stream);
int flush_stream_synced(FILE *stream);
int seek_stream_fast(FILE *stream, int64_t offset, int whence);
