// What the C library's option parser itself prints for runcap's options:
// getopt_long with its messages on, over the same table, in the locale of
// the environment.  Exits 1 at the first word it rejects, 0 when all are
// good.  The command-line tests hold runcap's own report to it.
#include <getopt.h>
#include <locale.h>

#include "options.h"

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  opterr = 1;
  int c;
  while ((c = getopt_long(argc, argv, "+k:s:v", supervisor_options, nullptr)) !=
         -1)
    if (c == '?') return 1;
  return 0;
}
