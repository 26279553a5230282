// Prints the signal names that --signal accepts, for the bash completion:
// every name of the program's signal table (aliases included), in table
// order, then the two ends of the real-time range.  Each name is first
// converted back through the program's own lookup, so a name it would reject
// or misread aborts the build instead of reaching the completion.
#include <stdio.h>
#include <stdlib.h>

#include "signal_names.h"

namespace {

void print_checked_name(const char *name) {
  int number = -1;
  if (signal_number_from_name(name, &number) != 0) abort();
  printf("%s\n", name);
}

}  // namespace

int main() {
  for (const SignalNameEntry &entry : signal_name_table) {
    int number = -1;
    if (signal_number_from_name(entry.name, &number) != 0) abort();
    if (number != entry.number) abort();
    printf("%s\n", entry.name);
  }
  print_checked_name("RTMIN");
  print_checked_name("RTMAX");
  return fclose(stdout) == 0 ? 0 : 1;
}
