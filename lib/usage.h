// The usage exit.  The library declares it; each program defines it.
// Status 0 prints the help text and exits 0; any other status prints the
// try-help hint on standard error and exits with that status.
#pragma once

[[noreturn]] void show_usage(int status);
