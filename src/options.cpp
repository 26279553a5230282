// Option reading, the settings record and the help text.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "build_settings.h"
#include "duration.h"
#include "i18n.h"
#include "locale_setup.h"
#include "program_name.h"
#include "signal_names.h"
#include "supervisor.h"
#include "usage.h"
#include "version_banner.h"

SupervisorSettings supervisor_settings = {
    .expiry_signal = SIGTERM,
    .grace_seconds = 0.0,
    .verbose_mode = false,
    .foreground_mode = false,
    .keep_child_status = false,
    .expired = 0,
    .child_pid = 0,
    .command_name = nullptr,
};

namespace {

enum : int {
  OPTION_FOREGROUND = 128,
  OPTION_PRESERVE_STATUS = 129,
  OPTION_HELP = -130,
  OPTION_VERSION = -131,
};

// Pairs of (command word, manual node) for commands whose node is not
// "<command> invocation".  The rows belong to the package's other commands;
// this program needs only the end marker.
struct DocumentationNode {
  const char *command;
  const char *node;
};
constexpr DocumentationNode documentation_nodes[] = {
    {nullptr, nullptr},
};

}  // namespace

constexpr struct option supervisor_options[] = {
    {"kill-after", required_argument, nullptr, 'k'},
    {"signal", required_argument, nullptr, 's'},
    {"verbose", no_argument, nullptr, 'v'},
    {"foreground", no_argument, nullptr, OPTION_FOREGROUND},
    {"preserve-status", no_argument, nullptr, OPTION_PRESERVE_STATUS},
    {"help", no_argument, nullptr, OPTION_HELP},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {nullptr, 0, nullptr, 0},
};

void print_documentation_trailer(const char *command) {
  need_locale();
  const char *node = command;
  const DocumentationNode *entry = documentation_nodes;
  while (entry->command && strcmp(command, entry->command) != 0) entry++;
  if (entry->node) node = entry->node;

  printf(translate("\n%s online help: <%s>\n"), PACKAGE_NAME,
         PACKAGE_HOME_PAGE);
  // English locales need no report address for translations.
  const char *messages_locale = setlocale(LC_MESSAGES, nullptr);
  if (messages_locale && strncmp(messages_locale, "en_", 3) != 0)
    fputs(translate("Report any translation bugs to <" PACKAGE_TRANSLATION_TEAM
                    ">\n"),
          stdout);
  printf(translate("Full documentation <%s%s>\n"), PACKAGE_HOME_PAGE, command);
  printf(translate("or available locally via: info '(basekit) %s%s'\n"), node,
         node == command ? " invocation" : "");
}

[[noreturn]] void show_usage(int status) {
  need_locale();
  if (status != 0) {
    fprintf(stderr, translate("Try '%s --help' for more information.\n"),
            invocation_name);
    exit(status);
  }
  printf(translate("Usage: %s [OPTION] DURATION COMMAND [ARG]...\n"
                   "  or:  %s [OPTION]\n"),
         invocation_name, invocation_name);
  fputs(translate("Start COMMAND, and kill it if still running after "
                  "DURATION.\n"),
        stdout);
  fputs(translate("\nMandatory arguments to long options are mandatory for "
                  "short options too.\n"),
        stdout);
  fputs(translate(
            "      --preserve-status\n"
            "                 exit with the same status as COMMAND, even when "
            "the\n"
            "                   command times out\n"
            "      --foreground\n"
            "                 when not running runcap directly from a shell "
            "prompt,\n"
            "                   allow COMMAND to read from the TTY and get TTY "
            "signals;\n"
            "                   in this mode, children of COMMAND will not be "
            "timed out\n"
            "  -k, --kill-after=DURATION\n"
            "                 also send a KILL signal if COMMAND is still "
            "running\n"
            "                   this long after the initial signal was sent\n"
            "  -s, --signal=SIGNAL\n"
            "                 specify the signal to be sent on expiry;\n"
            "                   SIGNAL may be a name like 'HUP' or a number;\n"
            "                   see 'kill -l' for a list of signals\n"),
        stdout);
  fputs(translate("  -v, --verbose  diagnose to stderr any signal sent to "
                  "COMMAND\n"),
        stdout);
  fputs(translate("      --help        display this help and exit\n"), stdout);
  fputs(translate("      --version     output version information and exit\n"),
        stdout);
  fputs(translate("\nDURATION is a floating point number with an optional "
                  "suffix:\n"
                  "'s' for seconds (the default), 'm' for minutes, 'h' for "
                  "hours or 'd' for days.\n"
                  "A duration of 0 disables the associated time limit.\n"),
        stdout);
  fputs(translate("\nOn expiry, send the TERM signal to COMMAND, if no other "
                  "SIGNAL specified.\n"
                  "The TERM signal kills any process that does not block or "
                  "catch that signal.\n"
                  "It may be necessary to use the KILL signal, since this "
                  "signal can't be caught.\n"),
        stdout);
  fputs(translate("\nEXIT status:\n"
                  "  124  if COMMAND times out, and --preserve-status is not "
                  "specified\n"
                  "  125  if the runcap command itself fails\n"
                  "  126  if COMMAND is found but cannot be invoked\n"
                  "  127  if COMMAND cannot be found\n"
                  "  137  if COMMAND (or runcap itself) is sent the KILL (9) "
                  "signal (128+9)\n"
                  "  -    the exit status of COMMAND otherwise\n"),
        stdout);
  print_documentation_trailer("runcap");
  exit(0);
}

namespace {

// The leading '+' stops at the first operand: what follows DURATION,
// options included, belongs to COMMAND.
constexpr char SHORT_OPTIONS[] = "+k:s:v";

// getopt_long, silent until its first error: then the locale is loaded and
// the words are parsed again from the start with the parser's messages on,
// so that the parser itself reports the error in the user's language.  The
// options before the error were all good (a bad one would have ended the
// run), so the second parse stops at the same place.
int next_option(int argc, char **argv) {
  int c = getopt_long(argc, argv, SHORT_OPTIONS, supervisor_options, nullptr);
  if (c != '?' || opterr != 0) return c;
  need_locale();
  opterr = 1;
  optind = 0;
  do c = getopt_long(argc, argv, SHORT_OPTIONS, supervisor_options, nullptr);
  while (c != '?' && c != -1);
  return c;
}

}  // namespace

CommandLine read_command_line(int argc, char **argv) {
  SupervisorSettings &settings = supervisor_settings;
  // The converter checks that a number has a name; the name is not used.
  char scratch[SIGNAL_NAME_BUFFER_SIZE];
  int c;
  opterr = 0;
  while ((c = next_option(argc, argv)) != -1) {
    switch (c) {
      case 'k':
        settings.grace_seconds = duration_from_text(optarg);
        break;
      case 's':
        settings.expiry_signal = signal_from_operand(optarg, scratch);
        if (settings.expiry_signal == -1) show_usage(STATUS_OWN_FAILURE);
        break;
      case 'v':
        // The report speaks the user's language; load it with the option.
        need_locale();
        settings.verbose_mode = true;
        break;
      case OPTION_FOREGROUND:
        settings.foreground_mode = true;
        break;
      case OPTION_PRESERVE_STATUS:
        settings.keep_child_status = true;
        break;
      case OPTION_HELP:
        show_usage(0);
      case OPTION_VERSION:
        need_locale();
        print_version_banner(stdout, "runcap", PACKAGE_NAME, PACKAGE_VERSION,
                             PACKAGE_AUTHOR, static_cast<char *>(nullptr));
        exit(0);
      default:
        show_usage(STATUS_OWN_FAILURE);
    }
  }
  if (argc - optind < 2) show_usage(STATUS_OWN_FAILURE);
  CommandLine line;
  line.duration = duration_from_text(argv[optind++]);
  settings.command_name = argv[optind];
  line.command_argv = argv + optind;
  return line;
}
