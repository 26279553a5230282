// The program name: chosen once from argv[0] and stored, uncopied, where
// show_usage and the C library's error function look for it.
#include "program_name.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char *invocation_name = nullptr;

void record_program_name(const char *argv0) {
  if (argv0 == nullptr) {
    // The message catalog is not bound yet, so this stays untranslated.
    fwrite("A NULL argv[0] was passed through an exec system call.\n", 1, 55,
           stderr);
    abort();
  }

  // A program run from a build tree's library directory ("dir/.libs/prog",
  // or "dir/.libs/lt-prog" for a wrapper's helper) reports the plain name.
  const char *name = argv0;
  const char *slash = strrchr(argv0, '/');
  if (slash != nullptr) {
    const char *base = slash + 1;
    if (base - argv0 >= 7 && strncmp(base - 7, "/.libs/", 7) == 0) {
      name = base;
      if (strncmp(base, "lt-", 3) == 0) {
        name = base + 3;
        program_invocation_short_name = const_cast<char *>(name);
      }
    }
  }

  invocation_name = name;
  program_invocation_name = const_cast<char *>(name);
}
