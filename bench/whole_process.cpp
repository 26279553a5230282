// Whole-process benchmark of runcap against the floor supervisor
// (bench/floor.cpp) and, where installed, other supervisors as reference
// rows.  Every figure comes from runs made side by side in this one
// invocation: each round runs every variant once, in a freshly shuffled
// order, each run timed from just before fork to the return of wait4 on
// CLOCK_MONOTONIC; times are compared as per-round ratios (or differences)
// to the floor, summarized by their median and 10th-90th percentiles.
// The runs are the process harness's bare ones (tests/harness/process.h):
// output on /dev/null, a clean signal state, a process group of their own,
// and nothing timed beyond fork, exec and the reaping wait.  Prints the
// Markdown tables of the README's Performance section.
//
//   bench_whole [--quick] [--locales DIR] NAME=PROGRAM...
//
// NAME is runcap, runcap-static, floor (required), tini, dumb-init or
// timelimit.  DIR holds locales made with localedef, used through LOCPATH
// for those the system lacks.
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "process.h"

namespace {

using harness::read_file;
using Words = std::vector<std::string>;

// --- Variants and environments ---------------------------------------------

struct Locale {
  std::string name;
  std::string source;  // built in, system or LOCPATH
  // Over the bench's own environment, which has no locale settings.
  std::map<std::string, std::optional<std::string>> env;
};

struct Variant {
  std::string name;
  std::string program;
  bool reference;  // another supervisor, shown for comparison only

  // The bare run of command under a limit of seconds (the reference
  // supervisors without a limit take none).
  harness::RunOptions options(const std::string &limit, const Words &command,
                              const Locale &locale) const {
    harness::RunOptions s;
    s.program = program;
    s.argv0 = program;
    if (name == "tini") {
      s.args.push_back("--");
    } else if (name == "timelimit") {
      s.args.insert(s.args.end(), {"-q", "-t", limit, "-T", "1"});
    } else if (name != "dumb-init") {
      s.args.push_back(limit);
    }
    s.args.insert(s.args.end(), command.begin(), command.end());
    s.inherit_environment = true;
    s.env = locale.env;
    s.bare = true;
    return s;
  }
};

const char *label(const Variant &v) {
  if (v.name == "runcap") return "runcap (dynamic)";
  if (v.name == "runcap-static") return "runcap (static)";
  return v.name.c_str();
}

// Takes the locale settings out of the bench's own environment, which the
// runs inherit.
void clear_locale_environment() {
  Words names;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (key == "LANG" || key == "LANGUAGE" || key == "LOCPATH" ||
        key.rfind("LC_", 0) == 0)
      names.push_back(key);
  }
  for (const std::string &name : names) unsetenv(name.c_str());
}

bool system_has_locale(const std::string &name) {
  locale_t l = newlocale(LC_ALL_MASK, name.c_str(), nullptr);
  if (l == nullptr) return false;
  freelocale(l);
  return true;
}

// Uses the system's locale where it has one, else the one in locale_dir.
bool find_locale(const std::string &name, const std::string &locale_dir,
                 Locale *out) {
  out->name = name;
  out->env["LC_ALL"] = name;
  if (name == "C") {
    out->source = "built in";
    return true;
  }
  if (system_has_locale(name)) {
    out->source = "system";
    return true;
  }
  if (!locale_dir.empty() &&
      !read_file(locale_dir + "/" + name + "/LC_CTYPE").empty()) {
    out->source = "LOCPATH";
    out->env["LOCPATH"] = locale_dir;
    return true;
  }
  return false;
}

// --- Figures ----------------------------------------------------------------

struct Summary {
  double median = 0, p10 = 0, p90 = 0;
  bool empty = true;
};

Summary summarize(std::vector<double> v) {
  Summary s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
  };
  s.median = at(0.5);
  s.p10 = at(0.1);
  s.p90 = at(0.9);
  s.empty = false;
  return s;
}

bool exited_with(const harness::RunResult &r, int code) {
  return r.exit_status() == code;
}

std::string format(const char *pattern, double a, double b, double c) {
  char text[128];
  snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

std::string ratio_cell(const Summary &s) {
  if (s.empty) return "–";
  return format("%.2f (%.2f–%.2f)", s.median, s.p10, s.p90);
}

std::string ms_cell(const Summary &s) {
  if (s.empty) return "–";
  return format("%.2f ms (%.2f–%.2f)", s.median * 1e3, s.p10 * 1e3,
                s.p90 * 1e3);
}

struct Bench {
  std::vector<Variant> variants;  // the floor first
  std::vector<Locale> locales;
  int scale = 1;  // divides the numbers of rounds in quick mode
  int wrong = 0;  // runs that ended with an unexpected status
  std::mt19937 random{20260101};
  std::vector<std::string> goals;

  const Variant *find(const std::string &name) const {
    for (const Variant &v : variants)
      if (v.name == name) return &v;
    return nullptr;
  }
  void goal(bool met, const std::string &what, const std::string &figure) {
    goals.push_back(std::string(met ? "met" : "**not met**") + ": " + what +
                    " (" + figure + ")");
  }
};

// 0 to n - 1 in a random order.
std::vector<size_t> shuffled(size_t n, std::mt19937 &random) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

// Rounds of every variant once; returns each variant's times.
std::vector<std::vector<double>> alternate(
    Bench &b, const std::vector<const Variant *> &variants, int rounds,
    const std::string &limit, const Words &command, const Locale &locale,
    int expected_status) {
  std::vector<std::vector<double>> times(variants.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i : shuffled(variants.size(), b.random)) {
      harness::RunResult o =
          harness::run(variants[i]->options(limit, command, locale));
      if (!exited_with(o, expected_status)) ++b.wrong;
      times[i].push_back(o.seconds);
    }
  }
  return times;
}

// `/bin/true` under a 10 s limit: per-round ratios to the floor, by locale.
void start_to_exit(Bench &b) {
  std::vector<const Variant *> all;
  for (const Variant &v : b.variants) all.push_back(&v);
  int rounds = 1000 / b.scale;
  // ratios[locale][variant]; floor_times[locale]
  std::vector<std::vector<Summary>> ratios(b.locales.size());
  std::vector<Summary> floor_times(b.locales.size());
  for (size_t l = 0; l < b.locales.size(); ++l) {
    auto times =
        alternate(b, all, rounds, "10", {"/bin/true"}, b.locales[l], 0);
    floor_times[l] = summarize(times[0]);
    for (size_t v = 0; v < all.size(); ++v) {
      std::vector<double> per_round;
      for (int r = 0; r < rounds; ++r)
        per_round.push_back(times[v][r] / times[0][r]);
      ratios[l].push_back(summarize(per_round));
    }
  }

  printf("| `/bin/true`, 10 s limit: time ÷ floor's, per round |");
  for (const Locale &l : b.locales) printf(" %s |", l.name.c_str());
  printf("\n|---|");
  for (size_t l = 0; l < b.locales.size(); ++l) printf("---|");
  printf("\n");
  for (size_t v = 1; v < all.size(); ++v) {
    printf("| %s%s |", label(*all[v]), all[v]->reference ? " (reference)" : "");
    for (size_t l = 0; l < b.locales.size(); ++l)
      printf(" %s |", ratio_cell(ratios[l][v]).c_str());
    printf("\n");
  }
  printf("| floor itself, fork to wait4 |");
  for (size_t l = 0; l < b.locales.size(); ++l)
    printf(" %s |", ms_cell(floor_times[l]).c_str());
  printf("\n| locale from |");
  for (const Locale &l : b.locales) printf(" %s |", l.source.c_str());
  printf("\n\n");

  for (size_t v = 1; v < all.size(); ++v) {
    for (size_t l = 0; l < b.locales.size(); ++l) {
      const Summary &s = ratios[l][v];
      std::string where = " in " + b.locales[l].name;
      if (all[v]->name == "runcap")
        b.goal(s.median <= 1.02, "runcap (dynamic) ÷ floor ≤ 1.02" + where,
               format("%.3f", s.median, 0, 0));
      if (all[v]->name == "runcap-static" && b.locales[l].name == "C.UTF-8")
        b.goal(s.median <= 0.92, "runcap (static) ÷ floor ≤ 0.92" + where,
               format("%.3f", s.median, 0, 0));
    }
  }
}

long status_kb(pid_t pid, const char *field) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find(field);
  return at == std::string::npos ? -1
                                 : atol(status.c_str() + at + strlen(field));
}

// The supervisor's peak resident set once it sleeps in its wait: its
// command has been executed (its name is no longer the supervisor's) and
// the supervisor itself is asleep.  (wait4's rusage would also count the
// image of this process that the fork copied.)
long peak_kb(const Variant &v, const Locale &locale) {
  // Killed with its group as it goes out of scope.
  harness::Child supervisor(v.options("100", {"/bin/sleep", "100"}, locale));
  pid_t pid = supervisor.pid();
  std::string children_path = "/proc/" + std::to_string(pid) + "/task/" +
                              std::to_string(pid) + "/children";
  long kb = -1;
  double deadline = harness::now_seconds() + 10;
  while (pid > 0 && harness::now_seconds() < deadline) {
    long child = atol(read_file(children_path).c_str());
    if (child > 0 &&
        read_file("/proc/" + std::to_string(child) + "/comm") == "sleep\n" &&
        harness::process_state(pid) == 'S') {
      kb = status_kb(pid, "VmHWM:");
      break;
    }
    timespec pause = {0, 200 * 1000};
    nanosleep(&pause, nullptr);
  }
  return kb;
}

void peak_memory(Bench &b) {
  std::vector<const Variant *> own;
  for (const Variant &v : b.variants)
    if (!v.reference) own.push_back(&v);
  // The figure moves by some tens of kB from run to run with the address
  // space layout, so it takes rounds as the times do.
  int rounds = std::max(3, 25 / b.scale);
  printf("| Peak resident memory (VmHWM), waiting |");
  for (const Locale &l : b.locales) printf(" %s |", l.name.c_str());
  printf("\n|---|");
  for (size_t l = 0; l < b.locales.size(); ++l) printf("---|");
  printf("\n");
  std::vector<std::vector<double>> kb(own.size(),
                                      std::vector<double>(b.locales.size()));
  for (size_t l = 0; l < b.locales.size(); ++l) {
    std::vector<std::vector<double>> samples(own.size());
    for (int r = 0; r < rounds; ++r) {
      for (size_t v : shuffled(own.size(), b.random))
        samples[v].push_back(
            static_cast<double>(peak_kb(*own[v], b.locales[l])));
    }
    for (size_t v = 0; v < own.size(); ++v)
      kb[v][l] = summarize(samples[v]).median;
  }
  for (size_t v = 0; v < own.size(); ++v) {
    printf("| %s |", label(*own[v]));
    for (size_t l = 0; l < b.locales.size(); ++l) {
      if (v == 0)
        printf(" %.0f kB |", kb[v][l]);
      else
        printf(" %.0f kB (%.2f) |", kb[v][l], kb[v][l] / kb[0][l]);
      if (own[v]->name == "runcap")
        b.goal(kb[v][l] <= 1.10 * kb[0][l],
               "runcap (dynamic) peak RSS within 10 % of the floor's in " +
                   b.locales[l].name,
               format("%.0f kB against %.0f kB", kb[v][l], kb[0][l], 0));
    }
    printf("\n");
  }
  printf("\n");
}

// Start to exit minus the limit, for a command that outlives the limit.
void expiry(Bench &b) {
  std::vector<const Variant *> own;
  for (const Variant &v : b.variants)
    if (!v.reference) own.push_back(&v);
  struct Limit {
    const char *text;
    double seconds;
    int rounds;
  };
  const Limit limits[] = {
      {"0.01", 0.01, 100}, {"0.05", 0.05, 60}, {"1", 1, 12}};
  const Locale *locale = &b.locales[0];
  for (const Locale &l : b.locales)
    if (l.name == "C.UTF-8") locale = &l;
  printf(
      "| Expiry overshoot (fork to wait4 − limit), %s | 10 ms | 50 ms | 1 s "
      "|\n",
      locale->name.c_str());
  printf("|---|---|---|---|\n");
  std::vector<std::vector<std::string>> cells(own.size());
  for (const Limit &limit : limits) {
    int rounds = std::max(3, limit.rounds / b.scale);
    auto times = alternate(b, own, rounds, limit.text, {"/bin/sleep", "100"},
                           *locale, 124);
    for (size_t v = 0; v < own.size(); ++v) {
      std::vector<double> late, behind_floor;
      for (int r = 0; r < rounds; ++r) {
        late.push_back(times[v][r] - limit.seconds);
        behind_floor.push_back(times[v][r] - times[0][r]);
      }
      std::string cell = ms_cell(summarize(late));
      if (v != 0) {
        Summary d = summarize(behind_floor);
        cell += format("; %+.2f ms (%+.2f–%+.2f) vs floor", d.median * 1e3,
                       d.p10 * 1e3, d.p90 * 1e3);
        if (own[v]->name != "floor")
          b.goal(d.median <= 0.3e-3,
                 std::string(label(*own[v])) +
                     " expiry at most 0.3 ms after the floor's at " +
                     limit.text + " s",
                 format("%+.3f ms", d.median * 1e3, 0, 0));
      }
      cells[v].push_back(cell);
    }
  }
  for (size_t v = 0; v < own.size(); ++v) {
    printf("| %s |", label(*own[v]));
    for (const std::string &cell : cells[v]) printf(" %s |", cell.c_str());
    printf("\n");
  }
  printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  Bench b;
  std::string locale_dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") {
      b.scale = 10;
    } else if (arg == "--locales" && i + 1 < argc) {
      locale_dir = argv[++i];
    } else if (arg.find('=') != std::string::npos) {
      std::string name = arg.substr(0, arg.find('='));
      Variant v = {
          name, arg.substr(arg.find('=') + 1),
          name != "runcap" && name != "runcap-static" && name != "floor"};
      if (name == "floor")
        b.variants.insert(b.variants.begin(), v);
      else
        b.variants.push_back(v);
    } else {
      fputs("usage: bench_whole [--quick] [--locales DIR] NAME=PROGRAM...\n",
            stderr);
      return 2;
    }
  }
  if (b.variants.empty() || b.variants[0].name != "floor" ||
      !b.find("runcap")) {
    fputs("bench_whole: floor=PROGRAM and runcap=PROGRAM are needed\n", stderr);
    return 2;
  }
  // The locale archive, not this process's environment, decides "system";
  // and each run is given its locale alone.
  clear_locale_environment();
  for (const char *name : {"C", "C.UTF-8", "en_US.UTF-8"}) {
    Locale l;
    if (find_locale(name, locale_dir, &l))
      b.locales.push_back(l);
    else
      fprintf(stderr, "bench_whole: no locale %s; its column is left out\n",
              name);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  start_to_exit(b);
  peak_memory(b);
  expiry(b);
  printf("Goals:\n\n");
  for (const std::string &g : b.goals) printf("- %s\n", g.c_str());
  if (b.wrong != 0)
    printf("\n%d runs ended with an unexpected status\n", b.wrong);
  return b.wrong != 0;
}
