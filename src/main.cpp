// runcap: runs a command with a time limit.
#include <libintl.h>
#include <locale.h>
#include <stdlib.h>

#include "alloc.h"
#include "build_settings.h"
#include "output_check.h"
#include "program_name.h"
#include "supervisor.h"

int main(int argc, char **argv) {
  record_program_name(argv[0]);
  setlocale(LC_ALL, "");
  bindtextdomain(PACKAGE_DOMAIN, PACKAGE_LOCALEDIR);
  textdomain(PACKAGE_DOMAIN);
  failure_exit_status = STATUS_OWN_FAILURE;
  atexit(check_output_at_exit);
  // All options are read before the DURATION is converted.
  CommandLine line = read_command_line(argc, argv);
  return supervise_command(line.duration, line.command_argv);
}
