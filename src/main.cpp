// runcap: runs a command with a time limit.
#include <stdlib.h>

#include "alloc.h"
#include "build_settings.h"
#include "locale_setup.h"
#include "options.h"
#include "output_check.h"
#include "program_name.h"
#include "supervise.h"

int main(int argc, char **argv) {
  record_program_name(argv[0]);
#ifdef RUNCAP_EAGER_LOCALE
  // Test builds only: the locale loaded at start-up, the yardstick that
  // loading on first use must match byte for byte.
  load_locale(PACKAGE_DOMAIN, PACKAGE_LOCALEDIR);
#else
  // A run that goes well reads no message and quotes nothing, so the
  // locale is loaded only when something first needs it.
  defer_locale(PACKAGE_DOMAIN, PACKAGE_LOCALEDIR);
#endif
  failure_exit_status = STATUS_OWN_FAILURE;
  atexit(check_output_at_exit);
  // All options are read before the DURATION is converted.
  CommandLine line = read_command_line(argc, argv);
  // Once the supervision is over, the output check is the one exit handler
  // with anything left to do.
  return finish_with_output_check(
      supervise_command(line.duration, line.command_argv));
}
