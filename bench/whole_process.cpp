// Whole-process benchmarks of runcap against the floor supervisor and
// against running the command directly.  Every figure comes from runs made
// side by side in this one invocation: the variants alternate round by round
// (the order rotating), each run is timed from just before fork to the
// return of wait4 on CLOCK_MONOTONIC, and medians with the 10th and 90th
// percentiles are reported.  Prints a Markdown table on standard output.
//
//   bench_whole RUNCAP FLOOR [--quick] [--start-only]
//
// --start-only measures only the start-to-exit cost (run.sh uses it to
// repeat that measure in the C locale).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

using Argv = std::vector<std::string>;

// Starts argv in a process group of its own with a clean signal state and
// standard output and error sent to /dev/null.
pid_t start(const Argv &argv) {
  std::vector<char *> raw;
  for (const std::string &a : argv)
    raw.push_back(const_cast<char *>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  if (pid < 0) {
    perror("fork");
    exit(1);
  }
  return pid;
}

// Ends whatever is left of the run's process group and reaps every child
// this process has (it is a subreaper, so orphans of the run come here).
void clean_up(pid_t group) {
  kill(-group, SIGKILL);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
}

struct Outcome {
  double seconds;
  int status;  // the raw wait status
};

Outcome run_once(const Argv &argv) {
  double t0 = now();
  pid_t pid = start(argv);
  int status = 0;
  while (wait4(pid, &status, 0, nullptr) < 0 && errno == EINTR) {
  }
  double t1 = now();
  clean_up(pid);
  return {t1 - t0, status};
}

struct Summary {
  double median, p10, p90;
};

Summary summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
  };
  return {at(0.5), at(0.1), at(0.9)};
}

std::string ms(const Summary &s) {
  char text[96];
  snprintf(text, sizeof text, "%.3f ms (%.3f–%.3f)", s.median * 1e3,
           s.p10 * 1e3, s.p90 * 1e3);
  return text;
}

std::string ratio(const Summary &s) {
  char text[64];
  snprintf(text, sizeof text, "%.2f (%.2f–%.2f)", s.median, s.p10, s.p90);
  return text;
}

bool exited_with(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}
bool killed_by(int status, int sig) {
  return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

struct Bench {
  std::string runcap, floor;
  int scale = 1;  // divides repetition counts in quick mode
  int wrong = 0;  // runs whose status was not the expected one
};

void row(const char *what, const std::string &a, const std::string &b,
         const std::string &c) {
  printf("| %s | %s | %s | %s |\n", what, a.c_str(), b.c_str(), c.c_str());
}

// Variants run in rotating order each round, so drifts of the machine hit
// all of them alike; the per-round ratios are summarized as well.
void start_to_exit(Bench &b) {
  const Argv variants[] = {
      {"true"}, {b.floor, "5", "true"}, {b.runcap, "5", "true"}};
  int rounds = 600 / b.scale;
  std::vector<double> t[3], vs_floor, vs_direct;
  for (int r = 0; r < rounds; ++r) {
    double round[3];
    for (int k = 0; k < 3; ++k) {
      int v = (r + k) % 3;
      Outcome o = run_once(variants[v]);
      if (!exited_with(o.status, 0)) ++b.wrong;
      round[v] = o.seconds;
    }
    for (int v = 0; v < 3; ++v) t[v].push_back(round[v]);
    vs_floor.push_back(round[2] / round[1]);
    vs_direct.push_back(round[2] / round[0]);
  }
  Summary direct = summarize(t[0]), floor = summarize(t[1]),
          runcap = summarize(t[2]);
  row("start to exit, `5 true` (median, p10–p90)", ms(runcap), ms(floor),
      "direct `true`: " + ms(direct));
  row("ratio runcap ÷ floor, per round", ratio(summarize(vs_floor)), "", "");
  row("ratio runcap ÷ direct, per round", ratio(summarize(vs_direct)), "", "");
}

// Time from start to exit minus the limit, for a command that outlives it.
void expiry(Bench &b, const char *limit_text, double limit, int rounds) {
  const Argv variants[] = {{b.runcap, limit_text, "sleep", "100"},
                           {b.floor, limit_text, "sleep", "100"}};
  std::vector<double> late[2];
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < 2; ++k) {
      int v = (r + k) % 2;
      Outcome o = run_once(variants[v]);
      if (!exited_with(o.status, 124)) ++b.wrong;
      late[v].push_back(o.seconds - limit);
    }
  std::string what =
      std::string("expiry overshoot, limit ") + limit_text + " s";
  row(what.c_str(), ms(summarize(late[0])), ms(summarize(late[1])), "");
}

// KILL after the grace period, for a command that ignores TERM; both
// supervisors die of the group-wide KILL.
void escalation(Bench &b) {
  const char *cmd = "trap '' TERM; exec sleep 100";
  const Argv variants[] = {{b.runcap, "-k", "0.05", "0.05", "sh", "-c", cmd},
                           {b.floor, "-k", "0.05", "0.05", "sh", "-c", cmd}};
  std::vector<double> late[2];
  int rounds = std::max(4, 30 / b.scale);
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < 2; ++k) {
      int v = (r + k) % 2;
      Outcome o = run_once(variants[v]);
      if (!killed_by(o.status, SIGKILL)) ++b.wrong;
      late[v].push_back(o.seconds - 0.1);
    }
  row("escalation overshoot, `-k 0.05 0.05`", ms(summarize(late[0])),
      ms(summarize(late[1])), "");
}

long status_field_kb(pid_t pid, const char *field) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  size_t n = strlen(field);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0) kb = strtol(line + n, nullptr, 10);
  fclose(f);
  return kb;
}

// The supervisor's peak resident set, read from /proc while it waits for a
// command that sleeps: by then all start-up work is done.  (The rusage of
// wait4 would also count the image this harness had before exec.)
void peak_memory(Bench &b) {
  const Argv variants[] = {{b.runcap, "5", "sleep", "0.3"},
                           {b.floor, "5", "sleep", "0.3"},
                           {"sleep", "0.3"}};
  std::vector<double> kb[3];
  int rounds = std::max(2, 6 / b.scale);
  for (int r = 0; r < rounds; ++r)
    for (int v = 0; v < 3; ++v) {
      pid_t pid = start(variants[v]);
      struct timespec pause = {0, 150 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      kb[v].push_back(static_cast<double>(status_field_kb(pid, "VmHWM:")));
      int status;
      waitpid(pid, &status, 0);
      if (!exited_with(status, 0)) ++b.wrong;
      clean_up(pid);
    }
  Summary runcap = summarize(kb[0]), floor = summarize(kb[1]),
          sleep = summarize(kb[2]);
  char a[48], c[96];
  snprintf(a, sizeof a, "%.0f kB", runcap.median);
  snprintf(c, sizeof c, "`sleep` itself: %.0f kB; runcap ÷ floor %.2f",
           sleep.median, runcap.median / floor.median);
  std::string f = std::to_string(static_cast<long>(floor.median)) + " kB";
  row("peak resident memory (VmHWM)", a, f, c);
}

// Starts `count` supervisors at once, each with a 0.5 s limit on a long
// sleep, and reports how far from its own deadline each one exited.
Summary crowd(const std::string &supervisor, int count, int *wrong,
              double *worst) {
  std::vector<pid_t> pids(count);
  std::vector<double> started(count), late;
  const Argv argv = {supervisor, "0.5", "sleep", "100"};
  for (int i = 0; i < count; ++i) {
    started[i] = now();
    pids[i] = start(argv);
  }
  for (int done = 0; done < count;) {
    int status;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) break;
    double t = now();
    auto it = std::find(pids.begin(), pids.end(), pid);
    if (it == pids.end()) continue;  // an orphaned command
    ++done;
    if (!exited_with(status, 124)) ++*wrong;
    late.push_back(t - started[it - pids.begin()] - 0.5);
  }
  for (pid_t pid : pids) kill(-pid, SIGKILL);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  *worst = *std::max_element(late.begin(), late.end());
  return summarize(late);
}

void scale(Bench &b) {
  int count = 1000 / b.scale;
  std::string runcap_cell, floor_cell;
  for (int v = 0; v < 2; ++v) {
    int wrong = 0;
    double worst;
    Summary s = crowd(v == 0 ? b.runcap : b.floor, count, &wrong, &worst);
    b.wrong += wrong;
    char text[160];
    snprintf(text, sizeof text, "%s; max %.1f ms; %d not 124", ms(s).c_str(),
             worst * 1e3, wrong);
    (v == 0 ? runcap_cell : floor_cell) = text;
  }
  std::string what =
      std::to_string(count) + " at once, `0.5 sleep 100`: exit − deadline";
  row(what.c_str(), runcap_cell, floor_cell, "");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: bench_whole RUNCAP FLOOR [--quick] [--start-only]\n", stderr);
    return 2;
  }
  Bench b;
  b.runcap = argv[1];
  b.floor = argv[2];
  bool start_only = false;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0) b.scale = 10;
    if (strcmp(argv[i], "--start-only") == 0) start_only = true;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  puts("| Measure | runcap | floor | notes |");
  puts("|---|---|---|---|");
  start_to_exit(b);
  if (start_only) return b.wrong != 0;
  expiry(b, "0.01", 0.01, std::max(5, 60 / b.scale));
  expiry(b, "0.05", 0.05, std::max(4, 30 / b.scale));
  expiry(b, "1", 1.0, std::max(2, 5 / b.scale));
  escalation(b);
  peak_memory(b);
  scale(b);
  if (b.wrong != 0)
    printf("\n%d runs ended with an unexpected status\n", b.wrong);
  return b.wrong != 0;
}
