// Whole-process benchmark of runcap against the floor supervisor
// (bench/floor.cpp) and, where installed, other supervisors as reference
// rows.  Every figure comes from runs made side by side in this one
// invocation: each round runs every variant of a figure once, in a freshly
// shuffled order, each run timed from just before fork to the return of
// wait4 on CLOCK_MONOTONIC; times are compared as per-round ratios (or
// differences), summarized by their median and 10th and 90th percentiles.
// The runs are the process harness's bare ones (tests/harness/process.h):
// output on /dev/null, a clean signal state, a process group of their own,
// and nothing timed beyond fork, exec and the reaping wait.  Prints the
// Markdown tables of bench/README.md and the goals, each met or not.
//
//   bench_whole [--quick] [--locales DIR] NAME=PROGRAM...
//
// NAME is runcap, floor (both required), runcap-static, runcap-eager (the
// test build that loads its whole locale at start-up), floor-vfork (the
// floor launching with vfork), tini, dumb-init or timelimit.  DIR holds
// locales made with localedef, used through LOCPATH for those the system
// lacks.  --quick cuts the rounds tenfold.
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "process.h"

namespace {

using harness::read_file;
using Spec = harness::RunOptions;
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

  bool is_runcap() const { return name.rfind("runcap", 0) == 0; }

  // The bare run of the supervisor with these words (the reference
  // supervisors take no limit and, but for timelimit, no options; they are
  // only given successful runs).
  Spec spec(const Words &words, const Locale &locale) const {
    Spec s;
    s.program = program;
    s.argv0 = program;
    if (name == "tini" || name == "dumb-init") {
      if (name == "tini") s.args.push_back("--");
      s.args.insert(s.args.end(), words.begin() + 1, words.end());
    } else if (name == "timelimit") {
      s.args.insert(s.args.end(), {"-q", "-t", words[0], "-T", "1"});
      s.args.insert(s.args.end(), words.begin() + 1, words.end());
    } else {
      s.args = words;
    }
    s.inherit_environment = true;
    s.env = locale.env;
    s.bare = true;
    return s;
  }
};

const char *label(const Variant &v) {
  if (v.name == "runcap") return "runcap (dynamic)";
  if (v.name == "runcap-static") return "runcap (static)";
  if (v.name == "runcap-eager") return "runcap loading its locale at start-up";
  if (v.name == "floor-vfork") return "floor launching with vfork";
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
  // A 95 % confidence interval of the median, from the order statistics
  // (ranks n/2 ± 0.98 √n), which needs no assumption on the distribution.
  double median_low = 0, median_high = 0;
  bool empty = true;
};

Summary summarize(std::vector<double> v) {
  Summary s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  double last = static_cast<double>(v.size() - 1);
  auto rank = [&](double r) {
    return v[static_cast<size_t>(std::clamp(r, 0.0, last) + 0.5)];
  };
  s.median = rank(0.5 * last);
  s.p10 = rank(0.1 * last);
  s.p90 = rank(0.9 * last);
  double half_width = 0.98 * std::sqrt(static_cast<double>(v.size()));
  s.median_low = rank(0.5 * last - half_width);
  s.median_high = rank(0.5 * last + half_width);
  s.empty = false;
  return s;
}

std::string format(const char *pattern, double a, double b = 0, double c = 0) {
  char text[160];
  snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

std::string ratio_cell(const Summary &s) {
  if (s.empty) return "–";
  return format("%.3f (%.3f–%.3f)", s.median, s.p10, s.p90);
}

std::string ms_cell(const Summary &s) {
  if (s.empty) return "–";
  return format("%.3f ms (%.3f–%.3f)", s.median * 1e3, s.p10 * 1e3,
                s.p90 * 1e3);
}

std::string difference_cell(const Summary &s) {
  if (s.empty) return "–";
  return format("%+.3f ms (%+.3f–%+.3f)", s.median * 1e3, s.p10 * 1e3,
                s.p90 * 1e3);
}

// One kind of run in a figure: a supervisor, its words, a locale, and how
// it must end (an exit status, or a signal given as its negative).
struct Run {
  const Variant *variant;
  Words words;
  const Locale *locale;
  int outcome;

  Spec spec() const { return variant->spec(words, *locale); }
};

bool ended_as(const harness::RunResult &r, int outcome) {
  if (outcome >= 0) return r.exit_status() == outcome;
  return r.signaled() && r.term_signal() == -outcome;
}

struct Bench {
  std::vector<Variant> variants;  // the floor first
  std::vector<Locale> locales;
  int scale = 1;  // divides the numbers of rounds in quick mode
  int wrong = 0;  // runs that ended otherwise than they should
  std::mt19937 random{20260101};
  std::vector<std::string> goals;

  const Variant *find(const std::string &name) const {
    for (const Variant &v : variants)
      if (v.name == name) return &v;
    return nullptr;
  }
  const Locale *locale(const std::string &name) const {
    for (const Locale &l : locales)
      if (l.name == name) return &l;
    return nullptr;
  }
  int rounds(int full) const { return std::max(3, full / scale); }
  void goal(bool met, const std::string &what, const std::string &figure) {
    goals.push_back(std::string(met ? "met" : "**not met**") + ": " + what +
                    " (" + figure + ")");
  }
  void record(const harness::RunResult &r, const Run &run) {
    if (ended_as(r, run.outcome)) return;
    if (++wrong <= 5)
      fprintf(stderr, "bench_whole: %s %s ended with %s\n",
              run.variant->name.c_str(), run.words.back().c_str(),
              r.status_text().c_str());
  }
};

// 0 to n - 1 in a random order.
std::vector<size_t> shuffled(size_t n, std::mt19937 &random) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

using Times = std::vector<std::vector<double>>;  // [run][round]

// Rounds of every run once, one run at a time.
Times alternate(Bench &b, const std::vector<Run> &runs, int rounds) {
  Times times(runs.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i : shuffled(runs.size(), b.random)) {
      harness::RunResult o = harness::run(runs[i].spec());
      b.record(o, runs[i]);
      times[i].push_back(o.seconds);
    }
  }
  return times;
}

void sleep_until(double when) {
  double left = when - harness::now_seconds();
  if (left <= 0) return;
  timespec pause = {
      static_cast<time_t>(left),
      static_cast<long>(
          (left - static_cast<double>(static_cast<time_t>(left))) * 1e9)};
  nanosleep(&pause, nullptr);
}

// The same rounds for runs that each last `limit` seconds or a little more,
// started `spacing` seconds apart so that several sleep at once: a run is
// started only while the oldest one in flight is not yet due, and the
// oldest is waited for (blocking in wait4, as a bare run is) before the
// next is started after its due time, so that no start falls on an end.
// The spacing must not divide the limit.
Times pipelined(Bench &b, const std::vector<Run> &runs, int rounds,
                double limit, double spacing) {
  struct InFlight {
    std::unique_ptr<harness::Child> child;
    size_t run;
    double due;
  };
  std::vector<size_t> order;
  for (int r = 0; r < rounds; ++r)
    for (size_t i : shuffled(runs.size(), b.random)) order.push_back(i);
  Times times(runs.size());
  std::deque<InFlight> flight;
  size_t next = 0;
  double next_start = harness::now_seconds();
  while (next < order.size() || !flight.empty()) {
    if (next < order.size() &&
        (flight.empty() || next_start < flight.front().due)) {
      sleep_until(next_start);
      double started = harness::now_seconds();
      size_t i = order[next++];
      flight.push_back({std::make_unique<harness::Child>(runs[i].spec()), i,
                        started + limit});
      next_start = started + spacing;
    } else {
      harness::RunResult o = flight.front().child->wait();
      b.record(o, runs[flight.front().run]);
      times[flight.front().run].push_back(o.seconds);
      flight.pop_front();
    }
  }
  return times;
}

std::vector<double> per_round(const std::vector<double> &a,
                              const std::vector<double> &b, bool ratio) {
  std::vector<double> out;
  for (size_t r = 0; r < a.size() && r < b.size(); ++r)
    out.push_back(ratio ? a[r] / b[r] : a[r] - b[r]);
  return out;
}

void print_header(const char *title, const std::vector<const Locale *> &ls) {
  printf("| %s |", title);
  for (const Locale *l : ls) printf(" %s |", l->name.c_str());
  printf("\n|---|");
  for (size_t i = 0; i < ls.size(); ++i) printf("---|");
  printf("\n");
}

std::vector<const Locale *> all_locales(const Bench &b) {
  std::vector<const Locale *> ls;
  for (const Locale &l : b.locales) ls.push_back(&l);
  return ls;
}

bool goal_locale(const Locale &l) {
  return l.name == "C" || l.name == "C.UTF-8" || l.name == "en_US.UTF-8";
}

// `/bin/true` under a 10 s limit: per-round ratios to the floor, by locale.
void start_to_exit(Bench &b) {
  std::vector<const Locale *> ls = all_locales(b);
  std::vector<std::vector<Summary>> ratios(b.variants.size());
  std::vector<Summary> floor_times;
  for (const Locale *l : ls) {
    std::vector<Run> runs;
    for (const Variant &v : b.variants)
      runs.push_back({&v, {"10", "/bin/true"}, l, 0});
    Times t = alternate(b, runs, b.rounds(1000));
    floor_times.push_back(summarize(t[0]));
    for (size_t v = 0; v < runs.size(); ++v)
      ratios[v].push_back(summarize(per_round(t[v], t[0], true)));
  }
  print_header("`/bin/true`, 10 s limit: time ÷ floor's, per round", ls);
  for (size_t v = 1; v < b.variants.size(); ++v) {
    const Variant &variant = b.variants[v];
    printf("| %s%s |", label(variant), variant.reference ? " (reference)" : "");
    for (size_t l = 0; l < ls.size(); ++l)
      printf(" %s |", ratio_cell(ratios[v][l]).c_str());
    printf("\n");
    for (size_t l = 0; l < ls.size(); ++l) {
      if (!goal_locale(*ls[l])) continue;
      double bound = variant.name == "runcap"          ? 0.93
                     : variant.name == "runcap-static" ? 0.88
                                                       : 0;
      if (bound == 0) continue;
      b.goal(ratios[v][l].median <= bound,
             std::string(label(variant)) + " ÷ floor ≤ " +
                 format("%.2f", bound) + " in " + ls[l]->name,
             format("%.3f", ratios[v][l].median));
    }
  }
  printf("| floor itself, fork to wait4 |");
  for (const Summary &s : floor_times) printf(" %s |", ms_cell(s).c_str());
  printf("\n| locale from |");
  for (const Locale *l : ls) printf(" %s |", l->source.c_str());
  printf("\n\n");
}

// A failure path: the same words in every locale, against runcap in C and
// against the floor, which prints the same message (in C).
void failure_path(Bench &b, const char *title, const Words &words,
                  int outcome) {
  std::vector<const Locale *> ls = all_locales(b);
  const Variant *floor = &b.variants[0];
  std::vector<const Variant *> own;
  for (const char *name : {"runcap", "runcap-eager"})
    if (b.find(name)) own.push_back(b.find(name));
  std::vector<Run> runs = {{floor, words, b.locale("C"), outcome}};
  for (const Variant *v : own)
    for (const Locale *l : ls) runs.push_back({v, words, l, outcome});
  Times t = alternate(b, runs, b.rounds(600));
  auto at = [&](size_t v, size_t l) { return 1 + v * ls.size() + l; };
  std::string header = std::string(title) + ": time ÷ time of";
  print_header(header.c_str(), ls);
  for (size_t v = 0; v < own.size(); ++v) {
    printf("| %s ÷ the same in C |", label(*own[v]));
    for (size_t l = 0; l < ls.size(); ++l) {
      Summary s = summarize(per_round(t[at(v, l)], t[at(v, 0)], true));
      printf(" %s |", l == 0 ? "1" : ratio_cell(s).c_str());
      if (own[v]->name == "runcap" && l != 0)
        b.goal(s.median <= 1.05,
               std::string(title) + " in " + ls[l]->name +
                   " ≤ 1.05 of the same in C",
               format("%.3f", s.median));
    }
    printf("\n| %s ÷ floor printing the same message |", label(*own[v]));
    for (size_t l = 0; l < ls.size(); ++l)
      printf(" %s |",
             ratio_cell(summarize(per_round(t[at(v, l)], t[0], true))).c_str());
    printf("\n");
  }
  printf("| floor, fork to wait4 | %s |", ms_cell(summarize(t[0])).c_str());
  for (size_t l = 1; l < ls.size(); ++l) printf(" |");
  printf("\n\n");
}

// The same successful run with and without an option, by locale: the
// per-round ratio of with to without.
void option_cost(Bench &b, const char *title, const Words &with,
                 const Words &without, const std::vector<const Locale *> &ls) {
  const Variant *runcap = b.find("runcap");
  std::vector<Run> runs;
  for (const Locale *l : ls) {
    runs.push_back({runcap, with, l, 0});
    runs.push_back({runcap, without, l, 0});
  }
  Times t = alternate(b, runs, b.rounds(600));
  print_header(title, ls);
  printf("| runcap (dynamic) |");
  for (size_t l = 0; l < ls.size(); ++l) {
    Summary s = summarize(per_round(t[2 * l], t[2 * l + 1], true));
    printf(" %s |", ratio_cell(s).c_str());
    std::string shown_with, shown_without;
    for (const std::string &w : with) shown_with += " " + w;
    for (const std::string &w : without) shown_without += " " + w;
    b.goal(s.median <= 1.05,
           "`runcap" + shown_with + "` ≤ 1.05 of `runcap" + shown_without +
               "` in " + ls[l]->name,
           format("%.3f", s.median));
  }
  printf("\n\n");
}

struct Memory {
  double pss_kb = -1;
  double hwm_kb = -1;
};

long field_kb(const std::string &text, const char *field) {
  size_t at = text.find(field);
  return at == std::string::npos ? -1 : atol(text.c_str() + at + strlen(field));
}

// The supervisor's proportional set size and peak resident set once it
// sleeps in its wait: its command has been executed (its name is no longer
// the supervisor's) and the supervisor itself is asleep.  (wait4's rusage
// would also count the image of this process that the fork copied.)
Memory waiting_memory(const Variant &v, const Locale &locale) {
  // Killed with its group as it goes out of scope.
  harness::Child supervisor(v.spec({"100", "/bin/sleep", "100"}, locale));
  pid_t pid = supervisor.pid();
  std::string proc = "/proc/" + std::to_string(pid);
  std::string children_path =
      proc + "/task/" + std::to_string(pid) + "/children";
  Memory m;
  double deadline = harness::now_seconds() + 10;
  while (pid > 0 && harness::now_seconds() < deadline) {
    long child = atol(read_file(children_path).c_str());
    if (child > 0 &&
        read_file("/proc/" + std::to_string(child) + "/comm") == "sleep\n" &&
        harness::process_state(pid) == 'S') {
      m.pss_kb = static_cast<double>(
          field_kb(read_file(proc + "/smaps_rollup"), "\nPss:"));
      m.hwm_kb =
          static_cast<double>(field_kb(read_file(proc + "/status"), "VmHWM:"));
      break;
    }
    timespec pause = {0, 200 * 1000};
    nanosleep(&pause, nullptr);
  }
  return m;
}

// Pss and VmHWM of each variant, round by round; the ratios and the
// differences to the floor are per round, for a process's share of the C
// library moves with what else runs on the machine.
void memory(Bench &b) {
  std::vector<const Variant *> own;
  for (const Variant &v : b.variants)
    if (!v.reference) own.push_back(&v);
  std::vector<const Locale *> ls = all_locales(b);
  int rounds = b.rounds(30);
  print_header("Waiting supervisor: Pss (÷ floor's, − floor's), VmHWM", ls);
  // [variant][locale]
  std::vector<std::vector<std::string>> cells(own.size());
  for (size_t l = 0; l < ls.size(); ++l) {
    std::vector<std::vector<double>> pss(own.size()), hwm(own.size());
    for (int r = 0; r < rounds; ++r) {
      for (size_t v : shuffled(own.size(), b.random)) {
        Memory one = waiting_memory(*own[v], *ls[l]);
        pss[v].push_back(one.pss_kb);
        hwm[v].push_back(one.hwm_kb);
      }
    }
    for (size_t v = 0; v < own.size(); ++v) {
      double p = summarize(pss[v]).median;
      double h = summarize(hwm[v]).median;
      if (v == 0) {
        cells[v].push_back(format("%.0f kB; %.0f kB", p, h));
        continue;
      }
      Summary ratio = summarize(per_round(pss[v], pss[0], true));
      Summary more = summarize(per_round(pss[v], pss[0], false));
      cells[v].push_back(
          format("%.0f kB (%.2f, %+.0f kB); ", p, ratio.median, more.median) +
          format("%.0f kB", h));
      if (own[v]->name == "runcap")
        b.goal(
            ratio.median <= 1.20,
            "runcap (dynamic) Pss at most the floor's + 20 % in " + ls[l]->name,
            format("%.2f of the floor's, %+.0f kB", ratio.median, more.median));
    }
  }
  for (size_t v = 0; v < own.size(); ++v) {
    printf("| %s |", label(*own[v]));
    for (const std::string &cell : cells[v]) printf(" %s |", cell.c_str());
    printf("\n");
  }
  printf("\n");
}

// Start to exit minus the limit (and grace), for a command that outlives
// the limit; with a grace period, one that ignores TERM, so that KILL ends
// it, and the supervisor with it.
void expiry(Bench &b) {
  std::vector<const Variant *> own;
  for (const Variant &v : b.variants)
    if (!v.reference && v.name != "runcap-eager") own.push_back(&v);
  struct Limit {
    const char *column;
    Words options;
    const char *limit;
    double seconds;  // the limit and the grace period
    bool escalates;
  };
  const Limit limits[] = {
      {"10 ms", {}, "0.01", 0.01, false},
      {"50 ms", {}, "0.05", 0.05, false},
      {"1 s", {}, "1", 1, false},
      {"50 ms, then KILL after 20 ms", {"-k", "0.02"}, "0.05", 0.07, true},
  };
  const Locale *locale = b.locale("C.UTF-8");
  if (locale == nullptr) locale = &b.locales[0];
  printf("| Expiry overshoot (fork to wait4 − limit), %s |",
         locale->name.c_str());
  for (const Limit &limit : limits) printf(" %s |", limit.column);
  printf("\n|---|");
  for (size_t i = 0; i < std::size(limits); ++i) printf("---|");
  printf("\n");
  std::vector<std::vector<std::string>> cells(own.size());
  for (const Limit &limit : limits) {
    Words command = {"/bin/sleep", "100"};
    if (limit.escalates)
      command = {"/bin/sh", "-c", "trap '' TERM; exec /bin/sleep 100"};
    std::vector<Run> runs;
    for (const Variant *v : own) {
      Words words = limit.options;
      words.push_back(limit.limit);
      words.insert(words.end(), command.begin(), command.end());
      // runcap's KILL goes to its group, itself included, as the floor's.
      int outcome = limit.escalates ? -SIGKILL : 124;
      runs.push_back({v, words, locale, outcome});
    }
    int rounds = b.rounds(200);
    Times t = limit.seconds >= 0.5
                  ? pipelined(b, runs, rounds, limit.seconds, 0.15)
                  : alternate(b, runs, rounds);
    for (size_t v = 0; v < own.size(); ++v) {
      std::vector<double> late;
      for (double seconds : t[v]) late.push_back(seconds - limit.seconds);
      std::string cell = ms_cell(summarize(late));
      if (v != 0) {
        Summary d = summarize(per_round(t[v], t[0], false));
        cell += "; " + difference_cell(d) + " vs floor";
        // No later: the median difference is not above zero beyond its
        // own uncertainty.
        b.goal(d.median_low <= 0,
               std::string(label(*own[v])) + " " +
                   (limit.escalates ? "escalation" : "expiry") +
                   " no later than the floor's at " + limit.column,
               format("median difference %+.3f ms, 95 %% confidence "
                      "%+.3f to %+.3f ms",
                      d.median * 1e3, d.median_low * 1e3, d.median_high * 1e3));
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
  // A table at a time, so that a long run shows how far it has come.
  setvbuf(stdout, nullptr, _IOLBF, 0);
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
      Variant v = {name, arg.substr(arg.find('=') + 1),
                   name.rfind("runcap", 0) != 0 && name != "floor"};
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
  for (const char *name : {"C", "C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}) {
    Locale l;
    if (find_locale(name, locale_dir, &l))
      b.locales.push_back(l);
    else
      fprintf(stderr, "bench_whole: no locale %s; its column is left out\n",
              name);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  start_to_exit(b);
  failure_path(b, "125: `runcap x /bin/true`", {"x", "/bin/true"}, 125);
  failure_path(b, "127: `runcap 10 /nonexistent`", {"10", "/nonexistent"}, 127);
  option_cost(b, "`-v`, no expiry: `-v 10 /bin/true` ÷ `10 /bin/true`",
              {"-v", "10", "/bin/true"}, {"10", "/bin/true"}, all_locales(b));
  if (const Locale *de = b.locale("de_DE.UTF-8"))
    option_cost(b, "Decimal comma: `10,5 /bin/true` ÷ `10 /bin/true`",
                {"10,5", "/bin/true"}, {"10", "/bin/true"}, {de});
  memory(b);
  expiry(b);
  printf("Goals:\n\n");
  for (const std::string &g : b.goals) printf("- %s\n", g.c_str());
  if (b.wrong != 0)
    printf("\n%d runs ended otherwise than they should\n", b.wrong);
  return b.wrong != 0;
}
