// The command line: options, operands and the help text.
#pragma once

#include <getopt.h>

// The long options read_command_line accepts, ending with a row of nulls;
// a short form is the row's val when that is a letter.  The documentation
// and completion tests read it.
extern const struct option supervisor_options[];

// What the command line asks for: the DURATION in seconds and the command's
// argument vector (COMMAND first, ending with argv's null).
struct CommandLine {
  double duration;
  char **command_argv;
};

// Reads the options into supervisor_settings and the operands; --help,
// --version and usage errors end the process here.
CommandLine read_command_line(int argc, char **argv);

// Prints the documentation lines that close the help text.
void print_documentation_trailer(const char *command);
