// The --version banner and the support lines.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

void print_version_banner_counted(FILE *stream, const char *command_name,
                                  const char *package, const char *version,
                                  const char *const *authors, size_t count);
void print_version_banner_list(FILE *stream, const char *command_name,
                               const char *package, const char *version,
                               const char *const *authors);
void print_version_banner_va(FILE *stream, const char *command_name,
                             const char *package, const char *version,
                             va_list authors);
// The authors follow as further arguments, ended by a null pointer.
void print_version_banner(FILE *stream, const char *command_name,
                          const char *package, const char *version, ...)
    __attribute__((sentinel));
void print_support_lines();
