// The name under which the program reports itself.
#pragma once

// The name recorded from argv[0]; also stored in program_invocation_name.
extern const char *invocation_name;

// First call in main.  A null argv0 is reported and aborts.
void record_program_name(const char *argv0);
