/* A command for the process-level tests: it records what it received and
 * inherited in a file, one line at a time, and acts out a scripted
 * behaviour.
 *
 *   signal_probe RECORD ACTION...
 *
 * Actions, run in order (signal numbers are decimal):
 *   catch SIG...       record each SIG as "TAG got SIG" and carry on; the
 *                      record is in the order of handling, one signal at a
 *                      time
 *   die-on SIG         after recording SIG, die of it (default action)
 *   exit-on SIG CODE   after recording SIG, exit with CODE
 *   status             record "TAG pid P pgid G" and the SigBlk, SigIgn
 *                      and SigCgt lines of /proc/self/status
 *   descendant         fork a copy that keeps the handlers, records its
 *                      own signals under the tag "descendant" and sleeps;
 *                      records "TAG descendant PID" and goes on
 *   ready              record "TAG ready"
 *   stop               stop itself with SIGSTOP; records "TAG resumed"
 *   sleep SECONDS      sleep that long in all, across signals
 *   exit CODE          exit with CODE
 *   raise SIG          die of SIG: default action, unblocked, raised
 *   orphans N          leave N orphans: each is forked by a child of the
 *                      probe that exits at once, and exits at once itself;
 *                      then wait for them as orphans-gone does
 *   lingering-orphans N  leave N orphans as above that do not exit but wait,
 *                      with every signal at its default action, for one
 *                      that ends them (the group's TERM); then go on
 *   orphans-gone       wait until whoever adopted the orphans left so far
 *                      has reaped them (their /proc entries are gone) and
 *                      record "TAG orphans reaped", or "TAG orphans
 *                      unreaped K" when K are still there after 20 seconds
 * With no action left it exits 0.  The tag is "command". */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int record_fd = -1;
static const char *tag = "command";
static volatile sig_atomic_t die_on[NSIG];
static volatile int exit_on[NSIG]; /* 0: none, else code + 1 */

static void record(const char *text) {
  char line[256];
  int n = snprintf(line, sizeof line, "%s %s\n", tag, text);
  if (n > 0) {
    ssize_t ignored = write(record_fd, line, (size_t)n);
    (void)ignored;
  }
}

static void die_of(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, NULL);
  raise(sig);
  _exit(100);
}

/* Formats by hand (no stdio) so that it is safe in the handler. */
static void on_signal(int sig) {
  int saved = errno;
  char line[64];
  size_t n = 0;
  for (const char *p = tag; *p; p++) line[n++] = *p;
  memcpy(line + n, " got ", 5);
  n += 5;
  char digits[8];
  int d = 0;
  for (int v = sig; v > 0 || d == 0; v /= 10)
    digits[d++] = (char)('0' + v % 10);
  while (d > 0) line[n++] = digits[--d];
  line[n++] = '\n';
  ssize_t ignored = write(record_fd, line, n);
  (void)ignored;
  if (die_on[sig]) die_of(sig);
  if (exit_on[sig]) _exit(exit_on[sig] - 1);
  errno = saved;
}

static void catch_signal(int sig) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  /* One handler at a time: signals pending together are then handled, and
   * recorded, lowest number first, and never one handler inside another,
   * which would record the last to come first. */
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(sig, &action, NULL) != 0) {
    fprintf(stderr, "signal_probe: cannot catch %d\n", sig);
    exit(99);
  }
}

static void record_status(void) {
  char text[128];
  snprintf(text, sizeof text, "pid %d pgid %d", (int)getpid(), (int)getpgrp());
  record(text);
  FILE *status = fopen("/proc/self/status", "r");
  if (!status) return;
  char line[256];
  while (fgets(line, sizeof line, status)) {
    if (strncmp(line, "SigBlk:", 7) == 0 || strncmp(line, "SigIgn:", 7) == 0 ||
        strncmp(line, "SigCgt:", 7) == 0) {
      line[strcspn(line, "\n")] = '\0';
      record(line);
    }
  }
  fclose(status);
}

static void sleep_for(double seconds) {
  struct timespec left;
  left.tv_sec = (time_t)seconds;
  left.tv_nsec = (long)((seconds - (double)left.tv_sec) * 1e9);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

static int count_present(const pid_t *pids, int n) {
  int present = 0;
  for (int i = 0; i < n; i++) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d", (int)pids[i]);
    if (access(path, F_OK) == 0) present++;
  }
  return present;
}

enum { MAX_ORPHANS = 64 };
static pid_t orphans[MAX_ORPHANS];
static int orphan_count;

/* In a child of the probe: every signal back at its default action and
 * none blocked, so that the group's signals end it as they would any
 * process. */
static void default_signals(void) {
  for (int sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
}

/* An orphan is reparented to the reaper of its namespace (or a subreaper)
 * when its parent exits.  Each orphan's id comes back through a pipe from
 * its parent, which this process reaps before the next is made. */
static void leave_orphans(int n, int lingering) {
  int ids[2];
  if (pipe(ids) != 0) exit(99);
  for (int i = 0; i < n && orphan_count < MAX_ORPHANS; i++) {
    pid_t middle = fork();
    if (middle == 0) {
      if (lingering) default_signals();
      pid_t orphan = fork();
      if (orphan == 0) {
        if (!lingering) _exit(0);
        for (;;) pause();
      }
      ssize_t ignored = write(ids[1], &orphan, sizeof orphan);
      (void)ignored;
      _exit(0);
    }
    waitpid(middle, NULL, 0);
    pid_t *slot = &orphans[orphan_count];
    if (read(ids[0], slot, sizeof *slot) != sizeof *slot) exit(99);
    orphan_count++;
  }
  close(ids[0]);
  close(ids[1]);
}

/* Until its reaper waits for it, an ended orphan stays in /proc as a
 * zombie.  The wait here is for that event, bounded. */
static void await_orphans_gone(void) {
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int present;
  while ((present = count_present(orphans, orphan_count)) > 0) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= 20) break;
    struct timespec tick = {0, 1000000};
    nanosleep(&tick, NULL);
  }
  char text[64];
  if (present == 0)
    snprintf(text, sizeof text, "orphans reaped");
  else
    snprintf(text, sizeof text, "orphans unreaped %d", present);
  record(text);
}

static int number(const char *text) {
  char *end;
  long v = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0') {
    fprintf(stderr, "signal_probe: bad number %s\n", text);
    exit(99);
  }
  return (int)v;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: signal_probe RECORD ACTION...\n");
    return 99;
  }
  record_fd = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (record_fd < 0) {
    perror("signal_probe: record");
    return 99;
  }
  for (int i = 2; i < argc; i++) {
    const char *action = argv[i];
    if (strcmp(action, "catch") == 0) {
      while (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9')
        catch_signal(number(argv[++i]));
    } else if (strcmp(action, "die-on") == 0 && i + 1 < argc) {
      int sig = number(argv[++i]);
      die_on[sig] = 1;
      catch_signal(sig);
    } else if (strcmp(action, "exit-on") == 0 && i + 2 < argc) {
      int sig = number(argv[++i]);
      exit_on[sig] = number(argv[++i]) + 1;
      catch_signal(sig);
    } else if (strcmp(action, "status") == 0) {
      record_status();
    } else if (strcmp(action, "descendant") == 0) {
      pid_t pid = fork();
      if (pid == 0) {
        tag = "descendant";
        record("ready");
        for (;;) pause();
      }
      char text[64];
      snprintf(text, sizeof text, "descendant %d", (int)pid);
      record(text);
    } else if (strcmp(action, "ready") == 0) {
      record("ready");
    } else if (strcmp(action, "stop") == 0) {
      raise(SIGSTOP);
      record("resumed");
    } else if (strcmp(action, "sleep") == 0 && i + 1 < argc) {
      sleep_for(atof(argv[++i]));
    } else if (strcmp(action, "exit") == 0 && i + 1 < argc) {
      exit(number(argv[++i]));
    } else if (strcmp(action, "raise") == 0 && i + 1 < argc) {
      die_of(number(argv[++i]));
    } else if (strcmp(action, "orphans") == 0 && i + 1 < argc) {
      leave_orphans(number(argv[++i]), 0);
      await_orphans_gone();
    } else if (strcmp(action, "lingering-orphans") == 0 && i + 1 < argc) {
      leave_orphans(number(argv[++i]), 1);
    } else if (strcmp(action, "orphans-gone") == 0) {
      await_orphans_gone();
    } else {
      fprintf(stderr, "signal_probe: bad action %s\n", action);
      return 99;
    }
  }
  return 0;
}
