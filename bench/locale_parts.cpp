// What each step of setting the locale costs in a fresh process, the
// figures behind the way lib/locale_setup.cpp loads a deferred locale: the
// whole locale at once, the parts a diagnostic or a decimal comma needs,
// and probes of the categories that are not loaded (each set from the
// environment and put back to "C", as lib/locale_setup.cpp probes them),
// beside newlocale probes, which would do the same.  Each sample
// executes this program anew with one step to do; the step times itself
// from inside and writes its microseconds to standard output.  Steps and
// locales alternate round by round; figures are medians with the 10th and
// 90th percentiles.
//
//   bench_locale_parts [--quick] [--locales DIR]
//
// DIR holds locales made with localedef, used through LOCPATH for those
// the system lacks.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int OTHER_CATEGORIES[] = {
    LC_NUMERIC, LC_TIME,    LC_COLLATE,   LC_MONETARY,    LC_PAPER,
    LC_NAME,    LC_ADDRESS, LC_TELEPHONE, LC_MEASUREMENT, LC_IDENTIFICATION,
};

struct Step {
  const char *name;
  const char *what;
  void (*run)();
};

void set_text() {
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
}

void probe(int category) {
  if (setlocale(category, "") != nullptr) setlocale(category, "C");
}

locale_t kept;

const Step STEPS[] = {
    {"whole", "`setlocale(LC_ALL, \"\")`", [] { setlocale(LC_ALL, ""); }},
    {"text", "LC_CTYPE and LC_MESSAGES (a diagnostic)", set_text},
    {"numbers", "LC_NUMERIC alone (a decimal comma)",
     [] { setlocale(LC_NUMERIC, ""); }},
    {"text-numbers", "LC_CTYPE, LC_MESSAGES, then LC_NUMERIC",
     [] {
       set_text();
       setlocale(LC_NUMERIC, "");
     }},
    {"probe-time", "a probe of LC_TIME alone", [] { probe(LC_TIME); }},
    {"probe-collate", "a probe of LC_COLLATE alone", [] { probe(LC_COLLATE); }},
    {"newlocale-collate", "newlocale of LC_COLLATE alone",
     [] { kept = newlocale(LC_COLLATE_MASK, "", nullptr); }},
    {"text-probe", "the text part, then a probe of LC_TIME",
     [] {
       set_text();
       probe(LC_TIME);
     }},
    {"text-probes", "the text part, then probes of the ten others",
     [] {
       set_text();
       for (int category : OTHER_CATEGORIES) probe(category);
     }},
};

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The child's side: one step, timed.
int run_step(const char *name) {
  for (const Step &step : STEPS) {
    if (strcmp(step.name, name) != 0) continue;
    double start = now_seconds();
    step.run();
    double took = now_seconds() - start;
    printf("%.3f\n", took * 1e6);
    return 0;
  }
  return 2;
}

// Executes this program for one step in the environment given; returns its
// microseconds (-1 when it could not be had).
double sample(const char *self, const Step &step,
              const std::vector<std::string> &env) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char *> envp;
    for (const std::string &e : env)
      envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(self), const_cast<char *>("--step"),
                    const_cast<char *>(step.name), nullptr};
    execve(self, argv, envp.data());
    _exit(127);
  }
  close(out[1]);
  char text[64] = "";
  ssize_t n = read(out[0], text, sizeof text - 1);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  text[n] = '\0';
  return atof(text);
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

struct Environment {
  std::string name;
  std::vector<std::string> env;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--step") == 0) return run_step(argv[2]);
  int rounds = 300;
  std::string locale_dir;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0) {
      rounds = 30;
    } else if (strcmp(argv[i], "--locales") == 0 && i + 1 < argc) {
      locale_dir = argv[++i];
    } else {
      fputs("usage: bench_locale_parts [--quick] [--locales DIR]\n", stderr);
      return 2;
    }
  }
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self[length] = '\0';

  std::vector<Environment> environments;
  for (const char *name : {"C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}) {
    Environment e = {name, {std::string("LC_ALL=") + name}};
    locale_t system = newlocale(LC_ALL_MASK, name, nullptr);
    if (system != nullptr) {
      freelocale(system);
    } else if (!locale_dir.empty()) {
      e.env.push_back("LOCPATH=" + locale_dir);
    }
    environments.push_back(e);
  }

  // [environment][step]
  std::vector<std::vector<std::vector<double>>> times(
      environments.size(), std::vector<std::vector<double>>(std::size(STEPS)));
  int failed = 0;
  for (int r = 0; r < rounds; ++r)
    for (size_t e = 0; e < environments.size(); ++e)
      for (size_t s = 0; s < std::size(STEPS); ++s) {
        double us = sample(self, STEPS[s], environments[e].env);
        if (us < 0)
          failed++;
        else
          times[e][s].push_back(us);
      }

  printf("| Locale set-up step, in a fresh process: µs |");
  for (const Environment &e : environments) printf(" %s |", e.name.c_str());
  printf("\n|---|");
  for (size_t e = 0; e < environments.size(); ++e) printf("---|");
  printf("\n");
  for (size_t s = 0; s < std::size(STEPS); ++s) {
    printf("| %s |", STEPS[s].what);
    for (size_t e = 0; e < environments.size(); ++e) {
      if (times[e][s].empty()) {
        printf(" – |");
        continue;
      }
      Summary x = summarize(times[e][s]);
      printf(" %.0f (%.0f–%.0f) |", x.median, x.p10, x.p90);
    }
    printf("\n");
  }
  printf("\n");
  if (failed != 0) printf("%d samples could not be taken\n\n", failed);
  return failed != 0;
}
