// Diagnostics on standard error: the program's name, the message and, for
// an error number, the system's text for it, written as one line in one
// write, so that a line reaches standard error whole or not at all.
#pragma once

#include <signal.h>

// Set when a write meant for standard error failed for any reason but a
// momentary lack of room; the exit-time check then ends the process with
// failure_exit_status.  A signal handler may set it.
extern volatile sig_atomic_t standard_error_failed;

// Prints "NAME: MESSAGE[: ERROR TEXT]\n" for the printf-style format, NAME
// being program_invocation_name, after flushing standard output.  errno is
// preserved.
void print_error(int errnum, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes length bytes of text to standard error, retrying what a short
// write left; a failure sets standard_error_failed.
void write_standard_error(const char *text, size_t length);
