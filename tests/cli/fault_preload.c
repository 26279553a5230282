/* A test-only LD_PRELOAD library: makes chosen C library calls fail and
 * traces the process-control and signal calls of the program it is loaded
 * into.  Controlled by environment variables, read once and then removed
 * from the environment (with LD_PRELOAD) so that a command the program
 * launches runs without them.
 *
 * FAULT_INJECT  comma-separated rules NAME[@N[+]][=ERRNO], NAME[@N[+]]!SIG
 *               or NAME[@N[+]]^SIG: the N-th call of NAME (1 when @N is
 *               missing), and with "+" every later call too, fails with
 *               ERRNO; or, with !SIG, SIG is sent to the process itself just
 *               before the call and with ^SIG just after it (after fork: in
 *               the parent only), the call being made as usual.  That puts
 *               a signal at an exact point of the program's flow.
 *               ERRNO is a number or a name such as ENOSYS; its default is
 *               EAGAIN for fork, ENOMEM for the allocation calls and EINVAL
 *               otherwise.  NAME is one of the wrapped calls below;
 *               "alloc" counts malloc, calloc, realloc and reallocarray
 *               requests together; dcgettext (message lookup) is counted,
 *               never traced.
 * FAULT_TRACE   a file to which every traced call appends one line,
 *               "PID NAME ARGS...", written with one write(2) and so safe
 *               from a signal handler and between fork and exec.
 * FAULT_TRACE_ALLOC  when set to 1, allocation requests are traced too.
 *
 * Calls counted are the ones made through the dynamic linker's symbol
 * lookup: the program's own calls and those of the C library's exported
 * allocation functions, not the C library's internal system calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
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
  CALL_MALLOC,
  CALL_CALLOC,
  CALL_REALLOC,
  CALL_REALLOCARRAY,
  CALL_ALLOC, /* any of the four above */
  CALL_COUNT
};

static const char *const call_names[CALL_COUNT] = {
    "fork",         "waitpid",       "sigprocmask",  "prctl",
    "timer_create", "timer_settime", "timer_delete", "alarm",
    "kill",         "signal",        "sigaction",    "setpgid",
    "raise",        "sigsuspend",    "execvp",       "dcgettext",
    "malloc",       "calloc",        "realloc",      "reallocarray",
    "alloc"};

struct rule {
  unsigned long at; /* 0: no rule */
  int and_later;
  int error_number;
  int signal_number; /* non-zero: send this signal instead of failing */
  int signal_after;  /* send it after the call rather than before */
};

static struct rule rules[CALL_COUNT];
static unsigned long call_counts[CALL_COUNT];
static int trace_fd = -1;
static int trace_alloc;
static int configured;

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

/* One rule, text[0..n): NAME[@N[+]][=ERRNO].  Unknown names are ignored. */
static void parse_rule(const char *text, size_t n) {
  size_t name_end = 0;
  while (name_end < n && strchr("@=!^", text[name_end]) == NULL) name_end++;
  int id = -1;
  for (int i = 0; i < CALL_COUNT; i++)
    if (strlen(call_names[i]) == name_end &&
        memcmp(call_names[i], text, name_end) == 0)
      id = i;
  if (id < 0) return;
  struct rule r = {1, 0, default_errno(id), 0, 0};
  size_t p = name_end;
  if (p < n && text[p] == '@') {
    r.at = 0;
    for (p++; p < n && text[p] >= '0' && text[p] <= '9'; p++)
      r.at = r.at * 10 + (unsigned long)(text[p] - '0');
    if (r.at == 0) r.at = 1;
    if (p < n && text[p] == '+') {
      r.and_later = 1;
      p++;
    }
  }
  if (p < n && text[p] == '=')
    r.error_number = parse_errno(text + p + 1, n - p - 1);
  if (p < n && (text[p] == '!' || text[p] == '^')) {
    r.signal_number = atoi(text + p + 1);
    r.signal_after = text[p] == '^';
  }
  rules[id] = r;
}

static void configure(void) {
  if (configured) return;
  configured = 1;
  const char *inject = getenv("FAULT_INJECT");
  if (inject) {
    const char *p = inject;
    while (*p) {
      const char *end = strchr(p, ',');
      size_t n = end ? (size_t)(end - p) : strlen(p);
      parse_rule(p, n);
      p += n;
      if (*p == ',') p++;
    }
  }
  const char *trace = getenv("FAULT_TRACE");
  if (trace && *trace)
    trace_fd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char *alloc = getenv("FAULT_TRACE_ALLOC");
  trace_alloc = alloc && strcmp(alloc, "1") == 0;
}

__attribute__((constructor)) static void fault_preload_init(void) {
  configure();
  unsetenv("FAULT_INJECT");
  unsetenv("FAULT_TRACE");
  unsetenv("FAULT_TRACE_ALLOC");
  unsetenv("LD_PRELOAD");
}

static int signal_after_call; /* set by a ^SIG rule for the current call */

/* Sends sig with the system call itself, so that the wrapped kill does not
 * count it. */
static void send_own_signal(int sig) {
  int saved = errno;
  syscall(SYS_kill, getpid(), sig);
  errno = saved;
}

static void after_call(void) {
  int sig = signal_after_call;
  signal_after_call = 0;
  if (sig) send_own_signal(sig);
}

/* Evaluates the wrapped call's result, then sends a ^SIG rule's signal. */
#define RETURN_AFTER(call)             \
  do {                                 \
    __typeof__(call) result_ = (call); \
    after_call();                      \
    return result_;                    \
  } while (0)

/* Counts a call; true when this call is to fail (errno is then set). */
static int should_fail(int id) {
  configure();
  unsigned long n = ++call_counts[id];
  const struct rule *r = &rules[id];
  if (r->at != 0 && (n == r->at || (r->and_later && n > r->at))) {
    if (r->signal_number && r->signal_after) {
      signal_after_call = r->signal_number;
      return 0;
    }
    if (r->signal_number) {
      send_own_signal(r->signal_number);
      return 0;
    }
    errno = r->error_number;
    return 1;
  }
  return 0;
}

/* The trace: hand-formatted so that it is safe in a signal handler. */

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
  put_text(l, " ");
  put_text(l, s);
}

static void put_arg_long(struct line *l, long long v) {
  put_text(l, " ");
  put_long(l, v);
}

/* A signal set as the sorted list of its members, "-" when empty or null. */
static void put_arg_set(struct line *l, const sigset_t *set) {
  put_text(l, " ");
  int any = 0;
  if (set)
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

static int line_start(struct line *l, int id) {
  configure();
  if (trace_fd < 0) return 0;
  l->n = 0;
  put_long(l, getpid());
  put_arg_text(l, call_names[id]);
  return 1;
}

static void line_end(struct line *l) {
  l->text[l->n++] = '\n';
  int saved = errno;
  ssize_t ignored = write(trace_fd, l->text, l->n);
  (void)ignored;
  errno = saved;
}

/* The next definition of a symbol, copied into a function pointer the way
 * that ISO C allows. */
#define LOAD_NEXT(var, name)              \
  do {                                    \
    void *next_ = dlsym(RTLD_NEXT, name); \
    memcpy(&(var), &next_, sizeof next_); \
  } while (0)

/* Process control */

pid_t fork(void) {
  static pid_t (*real)(void);
  if (!real) LOAD_NEXT(real, "fork");
  if (should_fail(CALL_FORK)) {
    struct line l;
    if (line_start(&l, CALL_FORK)) {
      put_arg_long(&l, -1);
      line_end(&l);
    }
    return -1;
  }
  int saved = errno;
  pid_t r = real();
  struct line l;
  if (line_start(&l, CALL_FORK)) {
    put_arg_long(&l, r);
    line_end(&l);
  }
  if (r >= 0) errno = saved;
  if (r == 0)
    signal_after_call = 0;
  else
    after_call();
  return r;
}

pid_t waitpid(pid_t pid, int *status, int options) {
  static pid_t (*real)(pid_t, int *, int);
  if (!real) LOAD_NEXT(real, "waitpid");
  struct line l;
  if (line_start(&l, CALL_WAITPID)) {
    put_arg_long(&l, pid);
    put_arg_long(&l, options);
    line_end(&l);
  }
  if (should_fail(CALL_WAITPID)) return -1;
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
  struct line l;
  if (line_start(&l, CALL_PRCTL)) {
    put_arg_long(&l, option);
    put_arg_long(&l, (long long)a2);
    line_end(&l);
  }
  if (should_fail(CALL_PRCTL)) return -1;
  RETURN_AFTER(real(option, a2, a3, a4, a5));
}

int setpgid(pid_t pid, pid_t pgid) {
  static int (*real)(pid_t, pid_t);
  if (!real) LOAD_NEXT(real, "setpgid");
  struct line l;
  if (line_start(&l, CALL_SETPGID)) {
    put_arg_long(&l, pid);
    put_arg_long(&l, pgid);
    line_end(&l);
  }
  if (should_fail(CALL_SETPGID)) return -1;
  RETURN_AFTER(real(pid, pgid));
}

int execvp(const char *file, char *const argv[]) {
  static int (*real)(const char *, char *const[]);
  if (!real) LOAD_NEXT(real, "execvp");
  struct line l;
  if (line_start(&l, CALL_EXECVP)) {
    put_arg_text(&l, file);
    line_end(&l);
  }
  if (should_fail(CALL_EXECVP)) return -1;
  RETURN_AFTER(real(file, argv));
}

/* Signals */

int kill(pid_t pid, int sig) {
  static int (*real)(pid_t, int);
  if (!real) LOAD_NEXT(real, "kill");
  struct line l;
  if (line_start(&l, CALL_KILL)) {
    put_arg_long(&l, pid);
    put_arg_long(&l, sig);
    line_end(&l);
  }
  if (should_fail(CALL_KILL)) return -1;
  RETURN_AFTER(real(pid, sig));
}

int raise(int sig) {
  static int (*real)(int);
  if (!real) LOAD_NEXT(real, "raise");
  struct line l;
  if (line_start(&l, CALL_RAISE)) {
    put_arg_long(&l, sig);
    line_end(&l);
  }
  if (should_fail(CALL_RAISE)) return -1;
  RETURN_AFTER(real(sig));
}

sighandler_t signal(int sig, sighandler_t handler) {
  static sighandler_t (*real)(int, sighandler_t);
  if (!real) LOAD_NEXT(real, "signal");
  struct line l;
  if (line_start(&l, CALL_SIGNAL)) {
    put_arg_long(&l, sig);
    put_arg_handler(&l, handler);
    line_end(&l);
  }
  if (should_fail(CALL_SIGNAL)) return SIG_ERR;
  RETURN_AFTER(real(sig, handler));
}

int sigaction(int sig, const struct sigaction *action,
              struct sigaction *old_action) {
  static int (*real)(int, const struct sigaction *, struct sigaction *);
  if (!real) LOAD_NEXT(real, "sigaction");
  struct line l;
  if (line_start(&l, CALL_SIGACTION)) {
    put_arg_long(&l, sig);
    if (action) {
      put_arg_handler(&l, action->sa_handler);
      put_arg_set(&l, &action->sa_mask);
      put_arg_long(&l, action->sa_flags);
    } else {
      put_arg_text(&l, "query");
    }
    line_end(&l);
  }
  if (should_fail(CALL_SIGACTION)) return -1;
  RETURN_AFTER(real(sig, action, old_action));
}

int sigprocmask(int how, const sigset_t *set, sigset_t *old_set) {
  static int (*real)(int, const sigset_t *, sigset_t *);
  if (!real) LOAD_NEXT(real, "sigprocmask");
  struct line l;
  if (line_start(&l, CALL_SIGPROCMASK)) {
    put_arg_text(&l, how == SIG_BLOCK     ? "BLOCK"
                     : how == SIG_UNBLOCK ? "UNBLOCK"
                     : how == SIG_SETMASK ? "SETMASK"
                                          : "?");
    put_arg_set(&l, set);
    line_end(&l);
  }
  if (should_fail(CALL_SIGPROCMASK)) return -1;
  RETURN_AFTER(real(how, set, old_set));
}

int sigsuspend(const sigset_t *mask) {
  static int (*real)(const sigset_t *);
  if (!real) LOAD_NEXT(real, "sigsuspend");
  struct line l;
  if (line_start(&l, CALL_SIGSUSPEND)) {
    put_arg_set(&l, mask);
    line_end(&l);
  }
  if (should_fail(CALL_SIGSUSPEND)) return -1;
  RETURN_AFTER(real(mask));
}

/* Message lookup: counted for rules, never failed or traced. */

char *dcgettext(const char *domain, const char *msgid, int category) {
  static char *(*real)(const char *, const char *, int);
  if (!real) LOAD_NEXT(real, "dcgettext");
  int saved = errno;
  should_fail(CALL_DCGETTEXT);
  errno = saved;
  RETURN_AFTER(real(domain, msgid, category));
}

/* Timers */

int timer_create(clockid_t clock, struct sigevent *event, timer_t *id) {
  static int (*real)(clockid_t, struct sigevent *, timer_t *);
  if (!real) LOAD_NEXT(real, "timer_create");
  struct line l;
  if (line_start(&l, CALL_TIMER_CREATE)) {
    put_arg_long(&l, clock);
    put_arg_text(&l, event ? "event" : "default");
    line_end(&l);
  }
  if (should_fail(CALL_TIMER_CREATE)) return -1;
  RETURN_AFTER(real(clock, event, id));
}

int timer_settime(timer_t id, int flags, const struct itimerspec *value,
                  struct itimerspec *old_value) {
  static int (*real)(timer_t, int, const struct itimerspec *,
                     struct itimerspec *);
  if (!real) LOAD_NEXT(real, "timer_settime");
  struct line l;
  if (line_start(&l, CALL_TIMER_SETTIME)) {
    put_arg_long(&l, flags);
    /* value seconds.nanoseconds, then the interval the same way */
    put_arg_long(&l, value->it_value.tv_sec);
    put_text(&l, ".");
    char ns[10];
    long v = value->it_value.tv_nsec;
    for (int i = 8; i >= 0; i--, v /= 10) ns[i] = (char)('0' + v % 10);
    ns[9] = '\0';
    put_text(&l, ns);
    put_arg_long(&l, value->it_interval.tv_sec);
    put_text(&l, ".");
    v = value->it_interval.tv_nsec;
    for (int i = 8; i >= 0; i--, v /= 10) ns[i] = (char)('0' + v % 10);
    put_text(&l, ns);
    line_end(&l);
  }
  if (should_fail(CALL_TIMER_SETTIME)) return -1;
  RETURN_AFTER(real(id, flags, value, old_value));
}

int timer_delete(timer_t id) {
  static int (*real)(timer_t);
  if (!real) LOAD_NEXT(real, "timer_delete");
  struct line l;
  if (line_start(&l, CALL_TIMER_DELETE)) line_end(&l);
  if (should_fail(CALL_TIMER_DELETE)) return -1;
  RETURN_AFTER(real(id));
}

unsigned alarm(unsigned seconds) {
  static unsigned (*real)(unsigned);
  if (!real) LOAD_NEXT(real, "alarm");
  struct line l;
  if (line_start(&l, CALL_ALARM)) {
    put_arg_long(&l, seconds);
    line_end(&l);
  }
  call_counts[CALL_ALARM]++; /* alarm cannot fail */
  RETURN_AFTER(real(seconds));
}

#ifndef FAULT_PRELOAD_NO_ALLOC
/* Allocation: the C library's own entry points do the work, so no symbol
 * lookup (which may itself allocate) is needed here. */

static int alloc_should_fail(int id) {
  int failed = should_fail(id);
  if (!failed && should_fail(CALL_ALLOC)) failed = 1;
  return failed;
}

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);

static void trace_alloc_call(int id, size_t a, size_t b) {
  struct line l;
  if (trace_alloc && line_start(&l, id)) {
    put_arg_long(&l, (long long)a);
    if (id == CALL_CALLOC || id == CALL_REALLOCARRAY)
      put_arg_long(&l, (long long)b);
    line_end(&l);
  }
}

void *malloc(size_t n) {
  trace_alloc_call(CALL_MALLOC, n, 0);
  if (alloc_should_fail(CALL_MALLOC)) return NULL;
  return __libc_malloc(n);
}

void *calloc(size_t n, size_t s) {
  trace_alloc_call(CALL_CALLOC, n, s);
  if (alloc_should_fail(CALL_CALLOC)) return NULL;
  return __libc_calloc(n, s);
}

void *realloc(void *p, size_t n) {
  trace_alloc_call(CALL_REALLOC, n, 0);
  if (alloc_should_fail(CALL_REALLOC)) return NULL;
  return __libc_realloc(p, n);
}

void *reallocarray(void *p, size_t n, size_t s) {
  trace_alloc_call(CALL_REALLOCARRAY, n, s);
  if (alloc_should_fail(CALL_REALLOCARRAY)) return NULL;
  size_t bytes;
  if (__builtin_mul_overflow(n, s, &bytes)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(p, bytes);
}
#endif
