/* A test-only LD_PRELOAD library: makes chosen C library calls fail, puts
 * signals at chosen points of the program's flow, and traces the
 * process-control and signal calls of the program it is loaded into.
 * Controlled by environment variables, read once and then removed from the
 * environment (with LD_PRELOAD) so that a command the program launches runs
 * without them.
 *
 * FAULT_INJECT  comma-separated rules, each naming a fault point by what the
 *               call does rather than by how many calls came before it:
 *
 *                   NAME[(ARGS)][:PHASE][@N[+]][ACTION]
 *
 *   NAME    one of the wrapped calls below; "alloc" stands for malloc,
 *           calloc, realloc and reallocarray together.
 *   (ARGS)  the call's arguments as the trace writes them, for instance
 *           sigprocmask(BLOCK 1,2,3,14,15,17) or prctl(4 0); '*' matches any
 *           run of characters.  For dcgettext it is the message looked up.
 *   :PHASE  where the program is: "start" (before fork has made the
 *           command), "launched" (after that, until the program first sleeps
 *           in sigsuspend), "waiting" (from then on, handlers included) or
 *           "child" (in the command, before exec replaces it).
 *   :own    only calls made by the program's own code, not by a shared
 *           library (the C library allocates for itself, for one).  May
 *           follow a phase: alloc:child:own.
 *   @N[+]   only the N-th of the calls that match, and with '+' every later
 *           one too.  Without it every call that matches: @N is for sweeps
 *           over the calls a trace has shown, not for naming a fault point.
 *   ACTION  =ERRNO  the call fails with ERRNO, a number or a name such as
 *                   ENOSYS.  This is the default action, with EAGAIN for
 *                   fork, ENOMEM for the allocation calls and EINVAL for the
 *                   others.
 *           !SIG    SIG is sent to the process itself just before the call,
 *                   which is then made as usual.
 *           ^SIG    the same just after the call (after fork: in the parent
 *                   only).
 *           ~       before the call, wait until the command (the child that
 *                   fork made) has ended, without reaping it.
 *           ?SIG    before the call, wait until SIG is pending for the
 *                   program (from the child, for the program that made it,
 *                   which waits in the launch meanwhile), as /proc shows
 *                   it; then "PID pending SIG" is traced, or "PID not
 *                   pending SIG" when 10 seconds have passed without it.
 *   dcgettext (message lookup) is matched for signals and waits, never
 *   failed or traced; alarm cannot fail.
 * FAULT_TRACE   a file to which every traced call appends one line,
 *               "PID NAME ARGS...", or "PID failed NAME ARGS..." when a rule
 *               made it fail, written with one write(2) and so safe from a
 *               signal handler and between fork and exec.  A null signal
 *               set is written "null", an empty one "-".
 * FAULT_TRACE_ALLOC  when set to 1, allocation requests are traced too;
 *               when set to "own", those of the program's own code.
 *
 * Calls seen are the ones made through the dynamic linker's symbol lookup:
 * the program's own calls and those of the C library's exported allocation
 * functions, not the C library's internal system calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum call_id {
  CALL_FORK,
  CALL_WAITPID,
  CALL_SIGPROCMASK,
  CALL_PRCTL,
  CALL_TIMER_CREATE,
  CALL_TIMER_SETTIME,
  CALL_TIMER_DELETE,
  CALL_ALARM,
  CALL_KILL,
  CALL_SIGNAL,
  CALL_SIGACTION,
  CALL_SETPGID,
  CALL_RAISE,
  CALL_SIGSUSPEND,
  CALL_EXECVP,
  CALL_DCGETTEXT,
  CALL_ACCESS,
  CALL_MALLOC,
  CALL_CALLOC,
  CALL_REALLOC,
  CALL_REALLOCARRAY,
  CALL_ALLOC, /* any of the four above, in rules only */
  CALL_COUNT
};

static const char *const call_names[CALL_COUNT] = {
    "fork",         "waitpid",       "sigprocmask",  "prctl",
    "timer_create", "timer_settime", "timer_delete", "alarm",
    "kill",         "signal",        "sigaction",    "setpgid",
    "raise",        "sigsuspend",    "execvp",       "dcgettext",
    "access",       "malloc",        "calloc",       "realloc",
    "reallocarray", "alloc"};

enum phase {
  PHASE_ANY,
  PHASE_START,
  PHASE_LAUNCHED,
  PHASE_WAITING,
  PHASE_CHILD
};

static const char *const phase_names[] = {"", "start", "launched", "waiting",
                                          "child"};

enum action {
  ACT_FAIL,
  ACT_SIGNAL_BEFORE,
  ACT_SIGNAL_AFTER,
  ACT_AWAIT_CHILD,
  ACT_AWAIT_PENDING
};

struct rule {
  int id;
  char pattern[256];
  int has_pattern;
  int phase;
  int own;
  unsigned long at; /* 0: every matching call */
  int and_later;
  unsigned long seen;
  int action;
  int value; /* the error number or the signal */
};

enum { MAX_RULES = 32 };
static struct rule rules[MAX_RULES];
static int rule_count;
static int trace_fd = -1;
static int trace_alloc; /* 1: every request, 2: the program's own */
static int configured;
static int phase = PHASE_START;
static pid_t command_pid; /* what fork returned in the parent */

static const struct {
  const char *name;
  int value;
} errno_names[] = {
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"ESRCH", ESRCH},
    {"EINTR", EINTR},
    {"EIO", EIO},
    {"E2BIG", E2BIG},
    {"ENOEXEC", ENOEXEC},
    {"ECHILD", ECHILD},
    {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},
    {"EFAULT", EFAULT},
    {"EINVAL", EINVAL},
    {"ENOSPC", ENOSPC},
    {"ENOSYS", ENOSYS},
    {"ENOTSUP", ENOTSUP},
    {"EOVERFLOW", EOVERFLOW},
};

static int default_errno(int id) {
  if (id == CALL_FORK) return EAGAIN;
  if (id >= CALL_MALLOC) return ENOMEM;
  return EINVAL;
}

static int parse_errno(const char *text, size_t n) {
  if (n > 0 && text[0] >= '0' && text[0] <= '9') return atoi(text);
  for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; i++)
    if (strlen(errno_names[i].name) == n &&
        memcmp(errno_names[i].name, text, n) == 0)
      return errno_names[i].value;
  return EINVAL;
}

static int is_rule_mark(char c) {
  return c != '\0' && strchr(":@=!^~?", c) != NULL;
}

/* One rule, text[0..n).  Rules with unknown names or phases are ignored. */
static void parse_rule(const char *text, size_t n) {
  if (rule_count == MAX_RULES) return;
  struct rule r;
  memset(&r, 0, sizeof r);
  size_t p = 0;
  while (p < n && text[p] != '(' && !is_rule_mark(text[p])) p++;
  r.id = -1;
  for (int i = 0; i < CALL_COUNT; i++)
    if (strlen(call_names[i]) == p && memcmp(call_names[i], text, p) == 0)
      r.id = i;
  if (r.id < 0) return;
  if (p < n && text[p] == '(') {
    /* Up to the parenthesis that closes this one. */
    int depth = 0;
    size_t start = ++p, end = start;
    for (; p < n; p++) {
      if (text[p] == '(') depth++;
      if (text[p] == ')' && depth-- == 0) break;
    }
    end = p++;
    if (end - start >= sizeof r.pattern) return;
    memcpy(r.pattern, text + start, end - start);
    r.has_pattern = 1;
  }
  while (p < n && text[p] == ':') {
    size_t start = ++p;
    while (p < n && !is_rule_mark(text[p])) p++;
    size_t length = p - start;
    int known = length == 3 && memcmp(text + start, "own", 3) == 0;
    r.own = r.own || known;
    for (int i = PHASE_START; i <= PHASE_CHILD; i++)
      if (strlen(phase_names[i]) == length &&
          memcmp(phase_names[i], text + start, length) == 0) {
        r.phase = i;
        known = 1;
      }
    if (!known) return;
  }
  if (p < n && text[p] == '@') {
    for (p++; p < n && text[p] >= '0' && text[p] <= '9'; p++)
      r.at = r.at * 10 + (unsigned long)(text[p] - '0');
    if (r.at == 0) r.at = 1;
    if (p < n && text[p] == '+') {
      r.and_later = 1;
      p++;
    }
  }
  r.action = ACT_FAIL;
  r.value = default_errno(r.id);
  if (p < n && text[p] == '=') r.value = parse_errno(text + p + 1, n - p - 1);
  if (p < n && (text[p] == '!' || text[p] == '^')) {
    r.action = text[p] == '!' ? ACT_SIGNAL_BEFORE : ACT_SIGNAL_AFTER;
    r.value = atoi(text + p + 1);
  }
  if (p < n && text[p] == '~') r.action = ACT_AWAIT_CHILD;
  if (p < n && text[p] == '?') {
    r.action = ACT_AWAIT_PENDING;
    r.value = atoi(text + p + 1);
  }
  rules[rule_count++] = r;
}

static void configure(void) {
  if (configured) return;
  configured = 1;
  const char *inject = getenv("FAULT_INJECT");
  if (inject) {
    /* Commas inside parentheses belong to the arguments. */
    const char *start = inject;
    int depth = 0;
    for (const char *p = inject;; p++) {
      if (*p == '(') depth++;
      if (*p == ')') depth--;
      if (*p == '\0' || (*p == ',' && depth <= 0)) {
        if (p > start) parse_rule(start, (size_t)(p - start));
        if (*p == '\0') break;
        start = p + 1;
        depth = 0;
      }
    }
  }
  const char *trace = getenv("FAULT_TRACE");
  if (trace && *trace)
    trace_fd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char *alloc = getenv("FAULT_TRACE_ALLOC");
  trace_alloc = !alloc                      ? 0
                : strcmp(alloc, "1") == 0   ? 1
                : strcmp(alloc, "own") == 0 ? 2
                                            : 0;
}

__attribute__((constructor)) static void fault_preload_init(void) {
  configure();
  unsetenv("FAULT_INJECT");
  unsetenv("FAULT_TRACE");
  unsetenv("FAULT_TRACE_ALLOC");
  unsetenv("LD_PRELOAD");
}

/* A call's arguments as text: hand-formatted so that it is safe in a
 * signal handler. */

struct line {
  char text[512];
  size_t n;
};

static void put_text(struct line *l, const char *s) {
  while (*s && l->n < sizeof l->text - 2) l->text[l->n++] = *s++;
}

static void put_long(struct line *l, long long v) {
  char digits[24];
  int n = 0;
  unsigned long long m =
      v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
  do {
    digits[n++] = (char)('0' + m % 10);
    m /= 10;
  } while (m);
  if (v < 0) put_text(l, "-");
  while (n > 0 && l->n < sizeof l->text - 2) l->text[l->n++] = digits[--n];
}

static void put_arg_text(struct line *l, const char *s) {
  if (l->n > 0) put_text(l, " ");
  put_text(l, s);
}

static void put_arg_long(struct line *l, long long v) {
  if (l->n > 0) put_text(l, " ");
  put_long(l, v);
}

/* A signal set as the sorted list of its members. */
static void put_arg_set(struct line *l, const sigset_t *set) {
  if (!set) {
    put_arg_text(l, "null");
    return;
  }
  if (l->n > 0) put_text(l, " ");
  int any = 0;
  for (int sig = 1; sig < NSIG; sig++)
    if (sigismember(set, sig) == 1) {
      if (any) put_text(l, ",");
      put_long(l, sig);
      any = 1;
    }
  if (!any) put_text(l, "-");
}

static void put_arg_handler(struct line *l, void (*handler)(int)) {
  if (handler == SIG_DFL)
    put_arg_text(l, "DFL");
  else if (handler == SIG_IGN)
    put_arg_text(l, "IGN");
  else
    put_arg_text(l, "HANDLER");
}

/* seconds.nanoseconds, the nanoseconds with all nine digits */
static void put_arg_timespec(struct line *l, const struct timespec *t) {
  put_arg_long(l, t->tv_sec);
  put_text(l, ".");
  char ns[10];
  long v = t->tv_nsec;
  for (int i = 8; i >= 0; i--, v /= 10) ns[i] = (char)('0' + v % 10);
  ns[9] = '\0';
  put_text(l, ns);
}

/* Whether text matches pattern, '*' matching any run of characters. */
static int glob_match(const char *pattern, const char *text) {
  for (; *pattern; pattern++, text++) {
    if (*pattern == '*') {
      for (;; text++) {
        if (glob_match(pattern + 1, text)) return 1;
        if (!*text) return 0;
      }
    }
    if (*pattern != *text) return 0;
  }
  return *text == '\0';
}

static int is_alloc_call(int id) {
  return id >= CALL_MALLOC && id <= CALL_REALLOCARRAY;
}

/* Whether the code at return address caller belongs to the program itself:
 * the object it lies in is the one that holds the program's headers. */
static int called_from_program(const void *caller) {
  static const void *program_base;
  if (!program_base) {
    Dl_info program;
    if (!dladdr((const void *)getauxval(AT_PHDR), &program)) return 0;
    program_base = program.dli_fbase;
  }
  Dl_info info;
  return dladdr(caller, &info) && info.dli_fbase == program_base;
}

/* Counts the call against every rule that matches it and returns the first
 * of them that acts on this call, or null.  caller is the call's return
 * address. */
static const struct rule *rule_for(int id, struct line *args,
                                   const void *caller) {
  configure();
  args->text[args->n] = '\0';
  const struct rule *acting = NULL;
  int own = -1; /* not yet known */
  for (int i = 0; i < rule_count; i++) {
    struct rule *r = &rules[i];
    if (r->id != id && !(r->id == CALL_ALLOC && is_alloc_call(id))) continue;
    if (r->phase != PHASE_ANY && r->phase != phase) continue;
    if (r->has_pattern && !glob_match(r->pattern, args->text)) continue;
    if (r->own && own < 0) own = called_from_program(caller);
    if (r->own && !own) continue;
    unsigned long n = ++r->seen;
    int acts = r->at == 0 || n == r->at || (r->and_later && n > r->at);
    if (acts && !acting) acting = r;
  }
  return acting;
}

static void trace_call(int id, const struct line *args, int failed) {
  configure();
  if (trace_fd < 0) return;
  struct line l;
  l.n = 0;
  put_long(&l, getpid());
  if (failed) put_arg_text(&l, "failed");
  put_arg_text(&l, call_names[id]);
  if (args && args->n > 0) {
    put_text(&l, " ");
    for (size_t i = 0; i < args->n && l.n < sizeof l.text - 2; i++)
      l.text[l.n++] = args->text[i];
  }
  l.text[l.n++] = '\n';
  int saved = errno;
  ssize_t ignored = write(trace_fd, l.text, l.n);
  (void)ignored;
  errno = saved;
}

/* Sends sig with the system call itself, so that the wrapped kill does not
 * see it. */
static void send_own_signal(int sig) {
  int saved = errno;
  syscall(SYS_kill, getpid(), sig);
  errno = saved;
}

/* Whether sig is pending for process pid as a whole: the ShdPnd mask of
 * its status file, read without stdio or allocation (the child of a
 * CLONE_VM launch shares the program's memory). */
static int pending_for(pid_t pid, int sig) {
  struct line path = {.n = 0};
  put_text(&path, "/proc/");
  put_long(&path, pid);
  put_text(&path, "/status");
  path.text[path.n] = '\0';
  int fd = open(path.text, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char status[4096];
  ssize_t n = read(fd, status, sizeof status - 1);
  close(fd);
  if (n <= 0) return 0;
  status[n] = '\0';
  const char *at = strstr(status, "\nShdPnd:");
  if (!at) return 0;
  unsigned long long mask = 0;
  for (at += sizeof "\nShdPnd:" - 1; *at == ' ' || *at == '\t'; at++) {
  }
  for (;; at++) {
    int digit = *at >= '0' && *at <= '9'   ? *at - '0'
                : *at >= 'a' && *at <= 'f' ? *at - 'a' + 10
                                           : -1;
    if (digit < 0) break;
    mask = mask << 4 | (unsigned long long)digit;
  }
  return (int)(mask >> (sig - 1) & 1);
}

/* Polls for the event every millisecond, at most 10 seconds (nanosleep,
 * unlike most sleeps, is async-signal-safe); traces what it found. */
static void await_pending(int sig) {
  int saved = errno;
  pid_t program = phase == PHASE_CHILD ? getppid() : getpid();
  int found = 0;
  for (int polls = 0; polls < 10000 && !(found = pending_for(program, sig));
       polls++) {
    struct timespec pause = {0, 1000000L};
    nanosleep(&pause, NULL);
  }
  if (trace_fd >= 0) {
    struct line l = {.n = 0};
    put_long(&l, getpid());
    put_arg_text(&l, found ? "pending" : "not pending");
    put_arg_long(&l, sig);
    l.text[l.n++] = '\n';
    ssize_t ignored = write(trace_fd, l.text, l.n);
    (void)ignored;
  }
  errno = saved;
}

static void await_command(void) {
  if (command_pid <= 0) return;
  int saved = errno;
  siginfo_t info;
  while (waitid(P_PID, (id_t)command_pid, &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  errno = saved;
}

/* What every wrapper does before the real call: finds the rule, traces the
 * call, and acts.  Returns 1 when the call is to fail (errno is then set);
 * *after_signal is the signal to send once the call has returned, or 0. */
static int before_call(int id, struct line *args, const void *caller,
                       int may_fail, int traced, int *after_signal) {
  const struct rule *r = rule_for(id, args, caller);
  int fail = r && r->action == ACT_FAIL && may_fail;
  if (traced) trace_call(id, args, fail);
  *after_signal = r && r->action == ACT_SIGNAL_AFTER ? r->value : 0;
  if (!r) return 0;
  if (r->action == ACT_SIGNAL_BEFORE) send_own_signal(r->value);
  if (r->action == ACT_AWAIT_CHILD) await_command();
  if (r->action == ACT_AWAIT_PENDING) await_pending(r->value);
  if (fail) errno = r->value;
  return fail;
}

/* Evaluates the wrapped call's result, then sends a ^SIG rule's signal. */
#define RETURN_AFTER(call)                             \
  do {                                                 \
    __typeof__(call) result_ = (call);                 \
    if (after_signal_) send_own_signal(after_signal_); \
    return result_;                                    \
  } while (0)

/* Starts a wrapper: the argument text and the rule's verdict.  FAILED is
 * what the wrapper returns when the call is made to fail. */
#define BEGIN_CALL(id, failed)                                   \
  int after_signal_ = 0;                                         \
  if (before_call(id, &args_, __builtin_return_address(0), 1, 1, \
                  &after_signal_))                               \
  return failed

/* The next definition of a symbol, copied into a function pointer the way
 * that ISO C allows. */
#define LOAD_NEXT(var, name)              \
  do {                                    \
    void *next_ = dlsym(RTLD_NEXT, name); \
    memcpy(&(var), &next_, sizeof next_); \
  } while (0)

/* Process control */

/* The program launches its command through clone, which is traced, and
 * matched by rules, as "fork": the child (which may share this library's
 * memory with the program, as with CLONE_VM) runs in the child phase until
 * it executes its command, and the program is "launched" once clone has
 * returned. */
struct clone_start {
  int (*fn)(void *);
  void *arg;
};

static int start_cloned_child(void *data) {
  struct clone_start *start = data;
  phase = PHASE_CHILD;
  command_pid = 0;
  return start->fn(start->arg);
}

int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) {
  static int (*real)(int (*)(void *), void *, int, void *, ...);
  if (!real) LOAD_NEXT(real, "clone");
  va_list ap;
  va_start(ap, arg);
  pid_t *parent_tid = va_arg(ap, pid_t *);
  void *tls = va_arg(ap, void *);
  pid_t *child_tid = va_arg(ap, pid_t *);
  va_end(ap);
  struct line args_ = {.n = 0};
  const struct rule *r =
      rule_for(CALL_FORK, &args_, __builtin_return_address(0));
  if (r && r->action == ACT_FAIL) {
    trace_call(CALL_FORK, &args_, 1);
    errno = r->value;
    return -1;
  }
  if (r && r->action == ACT_SIGNAL_BEFORE) send_own_signal(r->value);
  int after_signal = r && r->action == ACT_SIGNAL_AFTER ? r->value : 0;
  int saved = errno;
  struct clone_start start = {fn, arg};
  int pid = real(start_cloned_child, stack, flags, &start, parent_tid, tls,
                 child_tid);
  int clone_errno = errno;
  if (pid > 0) {
    phase = PHASE_LAUNCHED;
    command_pid = pid;
  }
  struct line result = {.n = 0};
  put_arg_long(&result, pid);
  trace_call(CALL_FORK, &result, 0);
  errno = pid >= 0 ? saved : clone_errno;
  if (after_signal) send_own_signal(after_signal);
  return pid;
}

pid_t waitpid(pid_t pid, int *status, int options) {
  static pid_t (*real)(pid_t, int *, int);
  if (!real) LOAD_NEXT(real, "waitpid");
  struct line args_ = {.n = 0};
  put_arg_long(&args_, pid);
  put_arg_long(&args_, options);
  BEGIN_CALL(CALL_WAITPID, -1);
  RETURN_AFTER(real(pid, status, options));
}

int prctl(int option, ...) {
  static int (*real)(int, unsigned long, unsigned long, unsigned long,
                     unsigned long);
  if (!real) LOAD_NEXT(real, "prctl");
  va_list ap;
  va_start(ap, option);
  unsigned long a2 = va_arg(ap, unsigned long);
  unsigned long a3 = va_arg(ap, unsigned long);
  unsigned long a4 = va_arg(ap, unsigned long);
  unsigned long a5 = va_arg(ap, unsigned long);
  va_end(ap);
  struct line args_ = {.n = 0};
  put_arg_long(&args_, option);
  put_arg_long(&args_, (long long)a2);
  BEGIN_CALL(CALL_PRCTL, -1);
  RETURN_AFTER(real(option, a2, a3, a4, a5));
}

int setpgid(pid_t pid, pid_t pgid) {
  static int (*real)(pid_t, pid_t);
  if (!real) LOAD_NEXT(real, "setpgid");
  struct line args_ = {.n = 0};
  put_arg_long(&args_, pid);
  put_arg_long(&args_, pgid);
  BEGIN_CALL(CALL_SETPGID, -1);
  RETURN_AFTER(real(pid, pgid));
}

int execvp(const char *file, char *const argv[]) {
  static int (*real)(const char *, char *const[]);
  if (!real) LOAD_NEXT(real, "execvp");
  struct line args_ = {.n = 0};
  put_arg_text(&args_, file);
  BEGIN_CALL(CALL_EXECVP, -1);
  RETURN_AFTER(real(file, argv));
}

/* Signals */

int kill(pid_t pid, int sig) {
  static int (*real)(pid_t, int);
  if (!real) LOAD_NEXT(real, "kill");
  struct line args_ = {.n = 0};
  put_arg_long(&args_, pid);
  put_arg_long(&args_, sig);
  BEGIN_CALL(CALL_KILL, -1);
  RETURN_AFTER(real(pid, sig));
}

int raise(int sig) {
  static int (*real)(int);
  if (!real) LOAD_NEXT(real, "raise");
  struct line args_ = {.n = 0};
  put_arg_long(&args_, sig);
  BEGIN_CALL(CALL_RAISE, -1);
  RETURN_AFTER(real(sig));
}

sighandler_t signal(int sig, sighandler_t handler) {
  static sighandler_t (*real)(int, sighandler_t);
  if (!real) LOAD_NEXT(real, "signal");
  struct line args_ = {.n = 0};
  put_arg_long(&args_, sig);
  put_arg_handler(&args_, handler);
  BEGIN_CALL(CALL_SIGNAL, SIG_ERR);
  RETURN_AFTER(real(sig, handler));
}

int sigaction(int sig, const struct sigaction *action,
              struct sigaction *old_action) {
  static int (*real)(int, const struct sigaction *, struct sigaction *);
  if (!real) LOAD_NEXT(real, "sigaction");
  struct line args_ = {.n = 0};
  put_arg_long(&args_, sig);
  if (action) {
    put_arg_handler(&args_, action->sa_handler);
    put_arg_set(&args_, &action->sa_mask);
    put_arg_long(&args_, action->sa_flags);
  } else {
    put_arg_text(&args_, "query");
  }
  BEGIN_CALL(CALL_SIGACTION, -1);
  RETURN_AFTER(real(sig, action, old_action));
}

int sigprocmask(int how, const sigset_t *set, sigset_t *old_set) {
  static int (*real)(int, const sigset_t *, sigset_t *);
  if (!real) LOAD_NEXT(real, "sigprocmask");
  struct line args_ = {.n = 0};
  put_arg_text(&args_, how == SIG_BLOCK     ? "BLOCK"
                       : how == SIG_UNBLOCK ? "UNBLOCK"
                       : how == SIG_SETMASK ? "SETMASK"
                                            : "?");
  put_arg_set(&args_, set);
  BEGIN_CALL(CALL_SIGPROCMASK, -1);
  RETURN_AFTER(real(how, set, old_set));
}

int sigsuspend(const sigset_t *mask) {
  static int (*real)(const sigset_t *);
  if (!real) LOAD_NEXT(real, "sigsuspend");
  struct line args_ = {.n = 0};
  put_arg_set(&args_, mask);
  BEGIN_CALL(CALL_SIGSUSPEND, -1);
  /* From the first sleep on, the program is waiting; its handlers run
   * inside this call. */
  if (phase == PHASE_LAUNCHED) phase = PHASE_WAITING;
  RETURN_AFTER(real(mask));
}

/* Message lookup: matched for signals and waits, never failed or traced. */

char *dcgettext(const char *domain, const char *msgid, int category) {
  static char *(*real)(const char *, const char *, int);
  if (!real) LOAD_NEXT(real, "dcgettext");
  struct line args_ = {.n = 0};
  put_text(&args_, msgid);
  int after_signal_ = 0;
  int saved = errno;
  before_call(CALL_DCGETTEXT, &args_, __builtin_return_address(0), 0, 0,
              &after_signal_);
  errno = saved;
  RETURN_AFTER(real(domain, msgid, category));
}

/* Files: only access, which tells what the kernel offers in /proc. */

int access(const char *path, int mode) {
  static int (*real)(const char *, int);
  if (!real) LOAD_NEXT(real, "access");
  struct line args_ = {.n = 0};
  put_arg_text(&args_, path);
  BEGIN_CALL(CALL_ACCESS, -1);
  RETURN_AFTER(real(path, mode));
}

/* Timers */

int timer_create(clockid_t clock, struct sigevent *event, timer_t *id) {
  static int (*real)(clockid_t, struct sigevent *, timer_t *);
  if (!real) LOAD_NEXT(real, "timer_create");
  struct line args_ = {.n = 0};
  put_arg_long(&args_, clock);
  put_arg_text(&args_, event ? "event" : "default");
  BEGIN_CALL(CALL_TIMER_CREATE, -1);
  RETURN_AFTER(real(clock, event, id));
}

/* Traced as: flags, the value, the interval. */
int timer_settime(timer_t id, int flags, const struct itimerspec *value,
                  struct itimerspec *old_value) {
  static int (*real)(timer_t, int, const struct itimerspec *,
                     struct itimerspec *);
  if (!real) LOAD_NEXT(real, "timer_settime");
  struct line args_ = {.n = 0};
  put_arg_long(&args_, flags);
  put_arg_timespec(&args_, &value->it_value);
  put_arg_timespec(&args_, &value->it_interval);
  BEGIN_CALL(CALL_TIMER_SETTIME, -1);
  RETURN_AFTER(real(id, flags, value, old_value));
}

int timer_delete(timer_t id) {
  static int (*real)(timer_t);
  if (!real) LOAD_NEXT(real, "timer_delete");
  struct line args_ = {.n = 0};
  BEGIN_CALL(CALL_TIMER_DELETE, -1);
  RETURN_AFTER(real(id));
}

unsigned alarm(unsigned seconds) {
  static unsigned (*real)(unsigned);
  if (!real) LOAD_NEXT(real, "alarm");
  struct line args_ = {.n = 0};
  put_arg_long(&args_, seconds);
  int after_signal_ = 0;
  before_call(CALL_ALARM, &args_, __builtin_return_address(0), 0, 1,
              &after_signal_);
  RETURN_AFTER(real(seconds));
}

#ifndef FAULT_PRELOAD_NO_ALLOC
/* Allocation: the C library's own entry points do the work, so no symbol
 * lookup (which may itself allocate) is needed here. */

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

/* Traced only as FAULT_TRACE_ALLOC asks.  caller is the request's return
 * address. */
static int alloc_fails(int id, size_t a, size_t b, int two_sizes,
                       const void *caller) {
  configure();
  struct line args = {.n = 0};
  put_arg_long(&args, (long long)a);
  if (two_sizes) put_arg_long(&args, (long long)b);
  int traced =
      trace_alloc == 1 || (trace_alloc == 2 && called_from_program(caller));
  int after_signal = 0;
  int failed = before_call(id, &args, caller, 1, traced, &after_signal);
  if (after_signal) send_own_signal(after_signal);
  return failed;
}

#define CALLER __builtin_return_address(0)

void *malloc(size_t n) {
  if (alloc_fails(CALL_MALLOC, n, 0, 0, CALLER)) return NULL;
  return __libc_malloc(n);
}

void *calloc(size_t n, size_t s) {
  if (alloc_fails(CALL_CALLOC, n, s, 1, CALLER)) return NULL;
  return __libc_calloc(n, s);
}

void *realloc(void *p, size_t n) {
  if (alloc_fails(CALL_REALLOC, n, 0, 0, CALLER)) return NULL;
  return __libc_realloc(p, n);
}

void *reallocarray(void *p, size_t n, size_t s) {
  if (alloc_fails(CALL_REALLOCARRAY, n, s, 1, CALLER)) return NULL;
  size_t bytes;
  if (__builtin_mul_overflow(n, s, &bytes)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(p, bytes);
}
#endif
