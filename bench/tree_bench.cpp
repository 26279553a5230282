// --tree: what it costs a run that leaves nothing behind, and how long
// ending a job of many escaped processes takes after the expiry.
//
//   bench_tree RUNCAP [ROUNDS]
//
// Start-up: `runcap 10 true` and `runcap --tree 10 true`, alternated round
// by round, as bare runs (fork to reaping wait).  Teardown: a job that
// starts N processes each in a session of its own, then sleeps; once all
// are running the expiry is an ALRM sent to runcap, and the time is from
// that ALRM to runcap's end, when the job is gone.  Medians with the 10th
// and 90th percentiles.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.h"

namespace {

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

std::string spread(const std::vector<double> &v, double scale,
                   const char *unit) {
  char text[128];
  snprintf(text, sizeof text, "%.3g%s (%.3g–%.3g)", percentile(v, 0.5) * scale,
           unit, percentile(v, 0.1) * scale, percentile(v, 0.9) * scale);
  return text;
}

double bare_run(const std::string &runcap,
                const std::vector<std::string> &args) {
  harness::RunOptions options;
  options.program = runcap;
  options.args = args;
  options.bare = true;
  harness::Child child(options);
  return child.wait().seconds;
}

// A job of n escapees: runcap --tree under a long limit, ended by ALRM.
double teardown(const std::string &runcap, int n) {
  harness::TempDir dir;
  std::string ready = dir.file("ready");
  harness::RunOptions options;
  options.program = runcap;
  options.args = {"--tree",
                  "600",
                  "/bin/sh",
                  "-c",
                  "i=0; while [ $i -lt " + std::to_string(n) +
                      " ]; do setsid sleep 600 & i=$((i+1)); done; "
                      "echo ready > \"$0\"; exec sleep 600",
                  ready};
  options.deadline_seconds = 120;
  harness::Child child(options);
  if (!harness::wait_for_text(ready, "ready\n", 60)) return -1;
  // Every escapee has been started by the time the shell writes ready.
  double sent = harness::now_seconds();
  child.send(SIGALRM);
  harness::RunResult r = child.wait();
  double took = harness::now_seconds() - sent;
  return r.signaled() || r.exit_status() != 124 ? -1 : took;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_tree RUNCAP [ROUNDS]\n");
    return 2;
  }
  std::string runcap = argv[1];
  int rounds = argc > 2 ? atoi(argv[2]) : 500;
  std::vector<double> plain, tree, ratio;
  for (int r = 0; r < rounds; r++) {
    bool tree_first = r % 2 == 0;
    double a = 0, b = 0;
    if (tree_first) b = bare_run(runcap, {"--tree", "10", "/bin/true"});
    a = bare_run(runcap, {"10", "/bin/true"});
    if (!tree_first) b = bare_run(runcap, {"--tree", "10", "/bin/true"});
    plain.push_back(a);
    tree.push_back(b);
    ratio.push_back(b / a);
  }
  printf("| `/bin/true`, 10 s limit | time |\n|---|---|\n");
  printf("| runcap | %s |\n", spread(plain, 1e3, " ms").c_str());
  printf("| runcap --tree | %s |\n", spread(tree, 1e3, " ms").c_str());
  printf("| --tree ÷ without, per round | %s |\n\n",
         spread(ratio, 1, "").c_str());
  double median_ratio = percentile(ratio, 0.5);

  printf(
      "| Escapees | expiry to runcap's end | per escapee |\n|---|---|---|\n");
  int teardown_rounds = std::max(3, rounds / 50);
  double thousand = 0;
  for (int n : {10, 100, 1000}) {
    std::vector<double> took, each;
    for (int r = 0; r < teardown_rounds; r++) {
      double t = teardown(runcap, n);
      if (t < 0) {
        fprintf(stderr, "bench_tree: the job of %d did not end as it should\n",
                n);
        return 1;
      }
      took.push_back(t);
      each.push_back(t / n);
    }
    printf("| %d | %s | %s |\n", n, spread(took, 1e3, " ms").c_str(),
           spread(each, 1e6, " µs").c_str());
    if (n == 1000) thousand = percentile(took, 0.5);
  }
  printf("\nGoals:\n\n");
  printf("- %s: start-up with --tree at most 1 %% above without (%.3f)\n",
         median_ratio <= 1.01 ? "met" : "not met", median_ratio);
  printf("- %s: 1000 escapees ended within 50 ms of the expiry (%.1f ms)\n",
         thousand <= 0.050 ? "met" : "not met", thousand * 1e3);
  return 0;
}
