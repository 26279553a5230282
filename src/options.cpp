// Option reading and the help text.
#include "options.h"

#include <getopt.h>
#include <libintl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "alloc.h"
#include "build_settings.h"
#include "diagnostic.h"
#include "duration.h"
#include "expiry.h"
#include "i18n.h"
#include "locale_setup.h"
#include "program_name.h"
#include "quote.h"
#include "signal_names.h"
#include "supervise.h"
#include "usage.h"
#include "version_banner.h"

namespace {

enum : int {
  OPTION_FOREGROUND = 128,
  OPTION_PRESERVE_STATUS = 129,
  OPTION_TREE = 132,
  OPTION_HELP = -130,
  OPTION_VERSION = -131,
};

}  // namespace

constexpr struct option supervisor_options[] = {
    {"kill-after", required_argument, nullptr, 'k'},
    {"signal", required_argument, nullptr, 's'},
    {"verbose", no_argument, nullptr, 'v'},
    {"foreground", no_argument, nullptr, OPTION_FOREGROUND},
    {"tree", no_argument, nullptr, OPTION_TREE},
    {"preserve-status", no_argument, nullptr, OPTION_PRESERVE_STATUS},
    {"help", no_argument, nullptr, OPTION_HELP},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {nullptr, 0, nullptr, 0},
};

void print_documentation_trailer(const char *command) {
  need_locale();
  // Every command of this program is documented in the node
  // "COMMAND invocation" of the package manual.
  printf(translate("\n%s online help: <%s>\n"), PACKAGE_NAME,
         PACKAGE_HOME_PAGE);
  // English locales need no report address for translations.
  const char *messages_locale = setlocale(LC_MESSAGES, nullptr);
  if (messages_locale && strncmp(messages_locale, "en_", 3) != 0)
    fputs(translate("Report any translation bugs to <" PACKAGE_TRANSLATION_TEAM
                    ">\n"),
          stdout);
  printf(translate("Full documentation <%s%s>\n"), PACKAGE_HOME_PAGE, command);
  printf(translate("or available locally via: info '(basekit) %s%s'\n"),
         command, " invocation");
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
            "timed out\n"),
        stdout);
  fputs(translate("      --tree     time out every descendant of COMMAND, "
                  "wherever its process\n"
                  "                   group, and end those still running when "
                  "COMMAND exits\n"),
        stdout);
  fputs(translate(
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

// The parser runs silent (opterr is 0): what it rejects is reported here,
// in the parser's own sentences from the C library's catalog, so that the
// line is the one the C library prints, in every language, but for the
// operand's unprintable bytes, which are escaped: a control character in
// an option would otherwise reach the terminal raw, and a newline in it
// forge a line.

const char *libc_text(const char *msgid) {
  return dgettext("libc", msgid);
}

__attribute__((format(printf, 1, 2))) char *format_text(const char *format,
                                                        ...) {
  va_list args;
  va_start(args, format);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  size_t size = length < 0 ? 1 : static_cast<size_t>(length) + 1;
  char *text = static_cast<char *>(alloc_or_die(size));
  text[0] = '\0';
  va_start(args, format);
  vsnprintf(text, size, format, args);
  va_end(args);
  return text;
}

char *escaped(const char *text, size_t length) {
  size_t size = escape_unprintable_into(nullptr, 0, text, length) + 1;
  char *copy = static_cast<char *>(alloc_or_die(size));
  escape_unprintable_into(copy, size, text, length);
  return copy;
}

// The sentences that name an option character have a %c for it; escaped,
// the character may take several bytes, so it goes in through %s.
char *with_string_for_char(const char *format) {
  char *copy = dup_string_or_die(format);
  for (char *p = copy; *p; ++p) {
    if (*p != '%' || *++p == '%') continue;
    while (*p && strchr("0123456789$#-+ '.", *p)) ++p;
    if (*p == 'c') *p = 's';
    if (*p == '\0') break;
  }
  return copy;
}

// The sentence for one bad character c of a cluster of short options.
char *short_option_message(const char *program, const char *msgid, char c) {
  char *format = with_string_for_char(libc_text(msgid));
  char *shown = escaped(&c, 1);
  char *line = format_text(format, program, shown);
  free(shown);
  free(format);
  return line;
}

// The options a prefix of name_length bytes of name may stand for, as the
// parser lists them; empty when it names one option.
bool *ambiguous_options(const char *name, size_t name_length, bool *listed) {
  const struct option *first = nullptr;
  bool ambiguous = false;
  for (const struct option *o = supervisor_options; o->name; ++o) {
    if (strncmp(o->name, name, name_length) != 0) continue;
    if (first == nullptr) {
      first = o;
    } else if (o->has_arg != first->has_arg || o->val != first->val) {
      ambiguous = true;
      listed[o - supervisor_options] = true;
    }
  }
  if (ambiguous) listed[first - supervisor_options] = true;
  return ambiguous ? listed : nullptr;
}

const struct option *option_named(const char *name, size_t name_length) {
  const struct option *prefixed = nullptr;
  for (const struct option *o = supervisor_options; o->name; ++o) {
    if (strncmp(o->name, name, name_length) != 0) continue;
    if (strlen(o->name) == name_length) return o;
    if (prefixed == nullptr) prefixed = o;
  }
  return prefixed;
}

// The sentence for a word --NAME[=ARG], or null when it is a good option;
// then *takes_next says whether the next word is its argument.
char *long_option_message(const char *program, const char *word, bool has_next,
                          bool *takes_next) {
  const char *name = word + 2;
  size_t name_length = strcspn(name, "=");
  bool listed[32] = {};
  const struct option *found = option_named(name, name_length);
  bool exact = found && strlen(found->name) == name_length;
  bool with_argument = name[name_length] == '=';
  char *line = nullptr;
  if (!exact && ambiguous_options(name, name_length, listed) != nullptr) {
    char *shown = escaped(name, strlen(name));
    line =
        format_text(libc_text("%s: option '%s%s' is ambiguous; possibilities:"),
                    program, "--", shown);
    free(shown);
    for (const struct option *o = supervisor_options; o->name; ++o) {
      if (!listed[o - supervisor_options]) continue;
      char *longer = format_text("%s '--%s'", line, o->name);
      free(line);
      line = longer;
    }
    char *ended = format_text("%s\n", line);
    free(line);
    line = ended;
  } else if (found == nullptr) {
    char *shown = escaped(name, strlen(name));
    line = format_text(libc_text("%s: unrecognized option '%s%s'\n"), program,
                       "--", shown);
    free(shown);
  } else if (with_argument && found->has_arg == no_argument) {
    line =
        format_text(libc_text("%s: option '%s%s' doesn't allow an argument\n"),
                    program, "--", found->name);
  } else if (!with_argument && found->has_arg == required_argument &&
             !has_next) {
    line = format_text(libc_text("%s: option '%s%s' requires an argument\n"),
                       program, "--", found->name);
  }
  *takes_next = !with_argument && found && found->has_arg == required_argument;
  return line;
}

// The sentence for a cluster -XYZ of short options, or null; then
// *takes_next says whether the next word is the argument of its last.
char *short_options_message(const char *program, const char *word,
                            bool has_next, bool *takes_next) {
  *takes_next = false;
  for (const char *p = word + 1; *p; ++p) {
    const char *known =
        *p == ':' || *p == '+' ? nullptr : strchr(SHORT_OPTIONS, *p);
    if (known == nullptr)
      return short_option_message(program, "%s: invalid option -- '%c'\n", *p);
    if (known[1] != ':') continue;
    // An option with an argument takes the rest of the word, or the next.
    if (p[1] != '\0') return nullptr;
    if (!has_next)
      return short_option_message(
          program, "%s: option requires an argument -- '%c'\n", *p);
    *takes_next = true;
    return nullptr;
  }
  return nullptr;
}

// Finds the first word the parser rejected, reading the words again as it
// does (the options before it were all good: a bad one would have ended
// the run), and reports it.
void report_bad_option(int argc, char **argv) {
  need_locale();
  const char *program = argv[0];
  for (int i = 1; i < argc; i++) {
    const char *word = argv[i];
    if (word[0] != '-' || word[1] == '\0' || strcmp(word, "--") == 0) return;
    bool takes_next = false;
    char *line =
        word[1] == '-'
            ? long_option_message(program, word, i + 1 < argc, &takes_next)
            : short_options_message(program, word, i + 1 < argc, &takes_next);
    if (line != nullptr) {
      write_standard_error(line, strlen(line));
      free(line);
      return;
    }
    if (takes_next) i++;
  }
}
}  // namespace

CommandLine read_command_line(int argc, char **argv) {
  SupervisorSettings &settings = supervisor_settings;
  // The converter checks that a number has a name; the name is not used.
  char scratch[SIGNAL_NAME_BUFFER_SIZE];
  int c;
  opterr = 0;
  while ((c = getopt_long(argc, argv, SHORT_OPTIONS, supervisor_options,
                          nullptr)) != -1) {
    switch (c) {
      case 'k':
        settings.grace_seconds = duration_from_text(optarg);
        break;
      case 's':
        settings.expiry_signal = signal_from_operand(optarg, scratch);
        if (settings.expiry_signal == -1) show_usage(STATUS_OWN_FAILURE);
        break;
      case 'v':
        // The report's lines, in the user's language, are made once the
        // command runs; they load the locale then.
        settings.verbose_mode = true;
        break;
      case OPTION_FOREGROUND:
        settings.foreground_mode = true;
        break;
      case OPTION_TREE:
        settings.tree_mode = true;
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
        report_bad_option(argc, argv);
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
