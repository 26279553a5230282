// A signal at every system call of the supervisor.
//
// For each mode, one run under strace (tracing runcap alone, not the
// command) records runcap's own system calls while the test drives it by
// events: the command says it is ready, and once runcap sleeps in its wait
// the test sends ALRM, standing for the expiry; with a grace period, once
// the command has seen the first signal and runcap sleeps again, a second
// ALRM stands for the grace period's end.  Then, for each position in that
// sequence and each of TERM, INT, HUP, QUIT, ALRM and CHLD, a traced run
// has strace deliver that signal on entry to that call, is driven the same
// way, and is checked: its status is one that a signal at that moment
// allows, it ends within its bound, nothing is left in the command's process
// group, and a command that was running received the signal.
//
// The positions come from the recording made at run time, so the sweep
// follows the program as its start-up or its handlers change.  The start-up
// before the first handler (loader, sanitizer runtime, locale set-up) is
// long and all of one kind, a signal there can only take its default
// action, so there each call name is tried once.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

constexpr int STATUS_EXPIRED = 124;
constexpr int STATUS_SIGNAL_BASE = 128;

// The command sleeps this long once ready: a signal that runcap loses turns
// into a run of this length with the wrong status, not into a hang.
constexpr const char *PROBE_SLEEP_SECONDS = "10";
constexpr double RUN_DEADLINE_SECONDS = 60;
// The DURATION and the grace period never end by themselves: the test's
// ALRM stands for both.
constexpr const char *NEVER = "600";

struct SweptSignal {
  int number;
  const char *name;  // as strace writes it, without the SIG prefix
};

constexpr SweptSignal SWEPT[] = {{SIGTERM, "TERM"}, {SIGINT, "INT"},
                                 {SIGHUP, "HUP"},   {SIGQUIT, "QUIT"},
                                 {SIGALRM, "ALRM"}, {SIGCHLD, "CHLD"}};
constexpr size_t SWEPT_COUNT = std::size(SWEPT);

size_t swept_index(const std::string &name) {
  for (size_t i = 0; i < SWEPT_COUNT; i++)
    if (name == SWEPT[i].name) return i;
  return SWEPT_COUNT;
}

const char *signal_name(int sig) {
  for (const SweptSignal &s : SWEPT)
    if (s.number == sig) return s.name;
  return sig == SIGKILL ? "KILL" : "?";
}

struct Mode {
  const char *name;
  std::vector<std::string> options;
  int expiry_signal;
  bool escalates;  // -k: the second ALRM ends the grace period with KILL
  bool foreground;
};

const Mode MODES[] = {
    {"default", {}, SIGTERM, false, false},
    {"foreground", {"--foreground"}, SIGTERM, false, true},
    {"kill_after", {"-k", NEVER}, SIGTERM, true, false},
    {"verbose", {"-v"}, SIGTERM, false, false},
    {"alrm_kill_after", {"-s", "ALRM", "-k", NEVER}, SIGALRM, true, false},
    {"foreground_kill_after",
     {"--foreground", "-k", NEVER},
     SIGTERM,
     true,
     true},
};

// For test names and messages: the mode's name, not its bytes.
void PrintTo(const Mode &mode, std::ostream *out) {
  *out << mode.name;
}

// Outcomes are written as for cli::ended_as: an exit status, or minus the
// signal that ended the run.
int escalated_outcome(const Mode &mode) {
  // With --foreground runcap outlives the KILL and reports it itself.
  return mode.foreground ? STATUS_SIGNAL_BASE + SIGKILL : -SIGKILL;
}

int normal_outcome(const Mode &mode) {
  return mode.escalates ? escalated_outcome(mode) : STATUS_EXPIRED;
}

// The command: it records its process group as soon as it runs, then every
// signal it gets; it dies of the terminating ones except the expiry signal
// of a mode with a grace period (which it survives, so that only the KILL
// ends it), and records CHLD, which runcap must never pass on.
std::vector<std::string> probe_actions(const Mode &mode) {
  std::vector<std::string> actions = {"status", "catch",
                                      std::to_string(SIGCHLD)};
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM}) {
    bool survives = mode.escalates && sig == mode.expiry_signal;
    if (sig == SIGALRM && !survives) continue;  // never sent to it
    actions.push_back(survives ? "catch" : "die-on");
    actions.push_back(std::to_string(sig));
  }
  for (const char *word : {"ready", "sleep", PROBE_SLEEP_SECONDS})
    actions.push_back(word);
  return actions;
}

std::string got(int sig) {
  return "command got " + std::to_string(sig) + "\n";
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

struct Call {
  std::string name;
  std::string text;  // the whole line
  int occurrence;    // 1 for the first call of that name
};

struct Delivery {
  size_t before_call;  // index of the call that follows it
  std::string signal;  // without the SIG prefix
  std::string code;    // si_code
  long sender = 0;     // si_pid, 0 when absent
};

struct Trace {
  std::vector<Call> calls;
  std::vector<Delivery> deliveries;
};

std::string field(const std::string &line, const std::string &key) {
  size_t at = line.find(key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 1;
  size_t end = line.find_first_of(",}", at);
  return line.substr(at, end == std::string::npos ? end : end - at);
}

Trace parse_trace(const std::string &text) {
  Trace trace;
  std::map<std::string, int> seen;
  for (const std::string &line : cli::split_lines(text)) {
    if (line.rfind("--- SIG", 0) == 0) {
      Delivery d;
      d.before_call = trace.calls.size();
      d.signal = line.substr(7, line.find(' ', 7) - 7);
      d.code = field(line, "si_code");
      d.sender = strtol(field(line, "si_pid").c_str(), nullptr, 10);
      trace.deliveries.push_back(d);
      continue;
    }
    size_t paren = line.find('(');
    if (paren == 0 || paren == std::string::npos) continue;  // "+++ ..."
    std::string name = line.substr(0, paren);
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") !=
        std::string::npos)
      continue;
    trace.calls.push_back({name, line, ++seen[name]});
  }
  return trace;
}

// The call's result as strace prints it after " = ", or -1 for "?".
long call_result(const Call &call) {
  size_t at = call.text.rfind(" = ");
  if (at == std::string::npos || call.text.compare(at + 3, 1, "?") == 0)
    return -1;
  return strtol(call.text.c_str() + at + 3, nullptr, 10);
}

// Which swept signals a strace signal set ("[HUP INT]", "~[KILL STOP]",
// "[]") holds, one bit per SWEPT entry.
unsigned swept_in_set(const std::string &set) {
  bool complement = !set.empty() && set[0] == '~';
  size_t open = set.find('['), close = set.find(']');
  unsigned bits = 0;
  if (open != std::string::npos && close != std::string::npos) {
    std::istringstream names(set.substr(open + 1, close - open - 1));
    std::string name;
    while (names >> name) {
      size_t i = swept_index(name);
      if (i < SWEPT_COUNT) bits |= 1u << i;
    }
  }
  return complement ? ~bits & ((1u << SWEPT_COUNT) - 1) : bits;
}

// The points of a recorded sequence that decide what a signal may do.
struct Landmarks {
  size_t installed[SWEPT_COUNT];  // the handler's installation, or npos
  // After fork: where runcap first sets the signal to ignored (to send it to
  // its group without getting it back), or npos.
  size_t ignored[SWEPT_COUNT];
  size_t first_installed = std::string::npos;
  size_t fork = std::string::npos;
  // Before fork: the swept signals held (blocked) once each call is done.
  std::vector<unsigned> held;
  // The first call after each ALRM the test sent.
  std::vector<size_t> expiries;
  // The first timer arming after the first of them: the grace period's
  // start, in the modes that have one; npos when there is none.
  size_t grace_armed = std::string::npos;
};

Landmarks find_landmarks(const Trace &trace, pid_t test_pid) {
  Landmarks marks;
  std::fill(std::begin(marks.installed), std::end(marks.installed),
            std::string::npos);
  std::fill(std::begin(marks.ignored), std::end(marks.ignored),
            std::string::npos);
  unsigned held = 0;
  for (size_t k = 0; k < trace.calls.size(); k++) {
    const Call &call = trace.calls[k];
    if (call.name == "rt_sigaction") {
      // rt_sigaction(SIGTERM, {sa_handler=0x..., ...
      constexpr size_t NAME_AT = sizeof "rt_sigaction(SIG" - 1;
      size_t comma = call.text.find(',');
      size_t i = comma == std::string::npos
                     ? SWEPT_COUNT
                     : swept_index(call.text.substr(NAME_AT, comma - NAME_AT));
      bool handler = has(call.text, ", {sa_handler=0x");
      if (i < SWEPT_COUNT && handler && call_result(call) == 0 &&
          marks.installed[i] == std::string::npos) {
        marks.installed[i] = k;
        marks.first_installed = std::min(marks.first_installed, k);
      }
      if (i < SWEPT_COUNT && marks.fork != std::string::npos &&
          has(call.text, ", {sa_handler=SIG_IGN") &&
          marks.ignored[i] == std::string::npos)
        marks.ignored[i] = k;
    }
    if (marks.fork == std::string::npos) {
      if (call.name == "rt_sigprocmask" && call_result(call) == 0) {
        // rt_sigprocmask(SIG_BLOCK, [HUP INT], [], 8)
        size_t set_at = call.text.find(", ") + 2;
        unsigned set = swept_in_set(
            call.text.substr(set_at, call.text.find(']', set_at) + 1 - set_at));
        if (has(call.text, "(SIG_BLOCK"))
          held |= set;
        else if (has(call.text, "(SIG_UNBLOCK"))
          held &= ~set;
        else if (has(call.text, "(SIG_SETMASK") &&
                 call.text.compare(set_at, 4, "NULL") != 0)
          held = set;
      }
      marks.held.push_back(held);
      bool forks = call.name == "clone" || call.name == "clone3" ||
                   call.name == "fork" || call.name == "vfork";
      if (forks && !has(call.text, "CLONE_THREAD") && call_result(call) > 0)
        marks.fork = k;
    }
  }
  for (const Delivery &d : trace.deliveries)
    if (d.signal == "ALRM" && d.code == "SI_USER" && d.sender == test_pid)
      marks.expiries.push_back(d.before_call);
  for (size_t k = marks.expiries.empty() ? trace.calls.size()
                                         : marks.expiries[0];
       k < trace.calls.size() && marks.grace_armed == std::string::npos; k++) {
    const std::string &name = trace.calls[k].name;
    if (name == "timer_settime" || name == "setitimer" || name == "alarm")
      marks.grace_armed = k;
  }
  return marks;
}

// Which of the test's ALRMs a run gets: the first once the command is ready
// (the expiry), the second once the command has seen the expiry signal (the
// end of the grace period, in the modes that have one).  An injected signal
// that stands for one of them replaces it.
struct Plan {
  bool first_alrm = true;
  bool second_alrm = true;
};

struct Injection {
  std::string call;
  int occurrence;
  int signal;
};

struct TracedRun {
  cli::RunResult result;
  std::string record;
  std::string trace;
  std::vector<pid_t> leftover;
};

// Field 4 (parent) of /proc/PID/stat; the name in field 2 may hold blanks
// and parentheses, so parsing starts after the last ')'.
pid_t parent_of(pid_t pid) {
  std::string stat = cli::read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  char state;
  int parent;
  if (close == std::string::npos ||
      sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2)
    return -1;
  return parent;
}

// The child of strace that runs runcap (strace starts short-lived children
// of its own too, to probe what ptrace can do), or -1.
pid_t runcap_under(pid_t strace) {
  pid_t found = -1;
  if (DIR *proc = opendir("/proc")) {
    while (dirent *entry = readdir(proc)) {
      char *end;
      long pid = strtol(entry->d_name, &end, 10);
      if (*end != '\0' || pid <= 0 ||
          parent_of(static_cast<pid_t>(pid)) != strace)
        continue;
      // The first word of the command line, up to its terminating 0.
      std::string argv0 =
          cli::read_file("/proc/" + std::to_string(pid) + "/cmdline").c_str();
      if (argv0 == cli::runcap_binary()) found = static_cast<pid_t>(pid);
    }
    closedir(proc);
  }
  return found;
}

bool has_ended(pid_t pid) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Whether runcap, as its trace shows, is inside a call that waits for a
// signal or its child: strace writes a call's name and arguments on entry
// and its result on return, so such a call is the unfinished last line.
// A wait that cannot block (WNOHANG, a zero timeout) does not count.
bool asleep_in_wait(const std::string &trace) {
  size_t at = trace.rfind('\n');
  std::string line = trace.substr(at == std::string::npos ? 0 : at + 1);
  if (has(line, "WNOHANG") || has(line, "{tv_sec=0, tv_nsec=0}")) return false;
  for (const char *wait : {"rt_sigsuspend(", "rt_sigtimedwait(", "ppoll(",
                           "pselect6(", "pause(", "wait4(", "waitid("})
    if (line.rfind(wait, 0) == 0) return true;
  return false;
}

// runcap with these arguments under strace, which writes runcap's calls
// (not the command's) to trace.
cli::RunOptions traced_options(const std::string &strace,
                               const std::string &trace,
                               const std::vector<std::string> &strace_options,
                               const std::vector<std::string> &runcap_args) {
  cli::RunOptions options;
  options.program = strace;
  options.argv0 = "strace";
  options.args = {"-q", "-o", trace};
  options.args.insert(options.args.end(), strace_options.begin(),
                      strace_options.end());
  options.args.push_back(cli::runcap_binary());
  options.args.insert(options.args.end(), runcap_args.begin(),
                      runcap_args.end());
  options.deadline_seconds = RUN_DEADLINE_SECONDS;
  if (RUNCAP_SANITIZED) {
    // The leak check stops the process with ptrace, which strace holds.
    const char *asan = getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(asan && *asan ? asan : "") +
                                  (asan && *asan ? ":" : "") + "detect_leaks=0";
  }
  return options;
}

TracedRun run_traced(const std::string &strace, const Mode &mode,
                     const Plan &plan,
                     const std::optional<Injection> &injection) {
  cli::TempDir dir;
  std::string record = dir.file("record"), trace = dir.file("trace");
  std::vector<std::string> strace_options;
  if (injection)
    strace_options = {"-e",
                      "inject=" + injection->call +
                          ":signal=" + std::to_string(injection->signal) +
                          ":when=" + std::to_string(injection->occurrence)};
  cli::RunOptions options = traced_options(
      strace, trace, strace_options,
      cli::runcap_args(mode.options, NEVER, record, probe_actions(mode)));
  // A core image of the command, should one be written, stays in there.
  options.cwd = dir.path();

  TracedRun run;
  cli::Child child(options);
  double deadline = cli::now_seconds() + RUN_DEADLINE_SECONDS;
  // Polls for an event of the run; false once strace (and so runcap) has
  // ended or the deadline has passed.  Nothing announces a process started
  // under strace or a line added to the record, so it looks every 2 ms.
  auto await = [&](auto event) {
    for (;;) {
      if (event()) return true;
      if (has_ended(child.pid()) || cli::now_seconds() > deadline) return false;
      usleep(2000);
    }
  };
  // runcap's id, found once it runs.
  pid_t runcap = -1;
  auto runcap_found = [&] {
    if (runcap <= 0) runcap = runcap_under(child.pid());
    return runcap > 0;
  };
  // Known early, its group can be checked even when runcap ends before the
  // command has recorded it.
  await(runcap_found);
  auto send_alrm_when = [&](const std::string &seen) {
    if (await([&] {
          return has(cli::read_file(record), seen) &&
                 asleep_in_wait(cli::read_file(trace)) && runcap_found();
        }) &&
        parent_of(runcap) == child.pid())
      kill(runcap, SIGALRM);
  };
  if (plan.first_alrm) send_alrm_when("command ready\n");
  if (plan.second_alrm && mode.escalates)
    send_alrm_when(got(mode.expiry_signal));

  run.result = child.wait();
  run.record = cli::read_file(record);
  run.trace = cli::read_file(trace);
  run.leftover = run.result.leftover;
  // Without --foreground runcap leads a group of its own, which the harness
  // (watching strace's group) does not see.  runcap may have ended before
  // its id was seen; the command recorded its group too.
  std::set<pid_t> groups = {runcap};
  std::istringstream status(run.record);
  for (std::string word; status >> word;)
    if (word == "pgid" && status >> word)
      groups.insert(static_cast<pid_t>(strtol(word.c_str(), nullptr, 10)));
  for (pid_t group : groups) {
    if (group <= 0 || group == child.pid()) continue;
    double settle = cli::now_seconds() + 5;
    std::vector<pid_t> left;
    while (!(left = cli::live_processes_in_group(group)).empty() &&
           cli::now_seconds() < settle)
      usleep(10000);
    if (!left.empty()) {
      kill(-group, SIGKILL);
      run.leftover.insert(run.leftover.end(), left.begin(), left.end());
    }
  }
  return run;
}

struct Expectation {
  std::string moment;             // for messages
  std::vector<int> if_ready;      // outcomes when the command got ready
  std::vector<int> if_started;    // when it ran, but did not get ready
  std::vector<int> if_unstarted;  // when it never ran
  // When the command got ready, it must have recorded one of these.
  std::vector<int> received;
  Plan plan;
  bool must_fire = true;  // the position is always reached
};

Expectation expect(const Mode &mode, const Landmarks &marks, size_t k,
                   int sig) {
  Expectation e;
  size_t i = swept_index(signal_name(sig));
  int normal = normal_outcome(mode), escalated = escalated_outcome(mode);
  size_t first_expiry =
      marks.expiries.empty() ? std::string::npos : marks.expiries[0];
  size_t grace_end =
      marks.expiries.size() > 1 ? marks.expiries[1] : std::string::npos;
  e.must_fire = k < (mode.escalates ? grace_end : first_expiry);
  // Once runcap has passed a signal to its group it ignores it, and may
  // discard a copy that is pending then.  Not ALRM: it is also the timer's
  // signal, and losing it would lose the end of the grace period.
  if (sig != SIGALRM && k >= marks.ignored[i]) e.must_fire = false;

  // A signal held (blocked) before fork acts where it is let go.
  size_t at = k;
  while (at <= marks.fork && at < marks.held.size() &&
         (marks.held[at] >> i & 1))
    at++;

  if (sig == SIGCHLD) {
    // Ignored until its handler is installed, and then it changes nothing:
    // whether it was delivered at all does not matter.
    e.must_fire = false;
    e.moment = "any moment: CHLD only wakes the wait";
    e.if_ready = {normal};
    e.received = {mode.expiry_signal};
    return e;
  }
  if (at < marks.installed[i]) {
    e.moment = "before its handler: default action";
    e.if_ready = e.if_started = e.if_unstarted = {-sig};
    e.plan = {false, false};
    return e;
  }
  if (at <= marks.fork) {
    e.moment = "handled before fork returned";
    int sent = sig == SIGALRM ? mode.expiry_signal : sig;
    e.if_ready = e.if_started = e.if_unstarted = {STATUS_SIGNAL_BASE + sent};
    e.plan = {false, false};
    return e;
  }
  if (k < first_expiry) {
    // The injected signal comes first: it stands for the first ALRM.
    e.plan.first_alrm = false;
    if (sig == SIGALRM) {
      e.moment = "after fork, before the expiry: it is the expiry";
      e.if_ready = {normal};
      // The expiry signal reached the command before it was ready.
      e.if_started = e.if_unstarted = {STATUS_EXPIRED};
      e.received = {mode.expiry_signal};
    } else {
      e.moment = "after fork, before the expiry: passed on";
      bool survives = mode.escalates && sig == mode.expiry_signal;
      e.if_ready = {survives ? escalated : -sig};
      // Before the command was ready it dies of the signal, and runcap
      // with it; before exec the child ends by runcap's handler instead.
      e.if_started = {-sig};
      e.if_unstarted = {STATUS_SIGNAL_BASE + sig, -sig};
      e.received = {sig};
    }
    return e;
  }
  e.received = {mode.expiry_signal};
  if (sig == SIGALRM) {
    if (mode.escalates && k <= marks.grace_armed) {
      // An ALRM from outside while the first signal is still being sent,
      // before the grace timer runs: runcap may count it as the grace
      // period's end, or discard it together with its own copy of the
      // group-wide ALRM.  The test's second ALRM then ends the grace
      // period.
      e.moment = "during the expiry, before the grace period is armed";
      e.if_ready = {escalated};
      e.received.clear();
      e.must_fire = false;
    } else if (mode.escalates && k < grace_end) {
      e.moment = "during the grace period: it is the grace period's end";
      e.plan.second_alrm = false;
      e.if_ready = {escalated};
      // The KILL may follow the first signal at once, before the command
      // has had a chance to run its handler for it.
      e.received.clear();
    } else {
      e.moment = "after the expiry: a second expiry";
      e.if_ready = {normal};
    }
    return e;
  }
  e.received.push_back(sig);
  if (!mode.escalates) {
    e.moment = "after the expiry";
    e.if_ready = {STATUS_EXPIRED};
  } else if (k >= grace_end || sig == mode.expiry_signal) {
    e.moment = "after the expiry, the command survives it";
    e.if_ready = {escalated};
  } else {
    e.moment = "during the grace period: passed on";
    e.if_ready = {STATUS_EXPIRED, escalated};
  }
  return e;
}

std::string describe_outcome(int outcome) {
  return outcome >= 0 ? "exit " + std::to_string(outcome)
                      : "death by signal " + std::to_string(-outcome);
}

bool ended_in(const cli::RunResult &r, const std::vector<int> &outcomes) {
  for (int outcome : outcomes)
    if (cli::ended_as(r, outcome)) return true;
  return false;
}

// Everything wrong with one injected run, or "" when it is right.
std::string check_run(const Mode &mode, const Expectation &e,
                      const Injection &injection, const TracedRun &run) {
  std::ostringstream problems;
  bool ready = has(run.record, "command ready\n");
  bool fired = false;
  for (const Delivery &d : parse_trace(run.trace).deliveries)
    fired |= d.code == "SI_KERNEL" && d.signal == signal_name(injection.signal);
  bool started = has(run.record, "command pid ");
  const std::vector<int> &allowed = ready     ? e.if_ready
                                    : started ? e.if_started
                                              : e.if_unstarted;
  if (run.result.timed_out)
    problems << "  no end within " << RUN_DEADLINE_SECONDS << " s\n";
  else if (!fired && !e.must_fire) {
    // The call was not reached in this run: it must end as without it.
    if (!ended_in(run.result, {normal_outcome(mode)}))
      problems << "  the signal was never delivered, yet the run did not "
                  "end as usual ("
               << describe_outcome(normal_outcome(mode)) << ")\n";
  } else if (!ended_in(run.result, allowed)) {
    problems << "  status: allowed";
    for (int outcome : allowed)
      problems << " [" << describe_outcome(outcome) << "]";
    if (allowed.empty()) problems << " nothing: the command never got ready";
    problems << "\n";
  }
  if (!fired && e.must_fire)
    problems << "  the signal never reached runcap's signal delivery (it was "
                "discarded, stayed blocked, or the call was not reached)\n";
  if (!run.leftover.empty()) {
    problems << "  left in the process group:";
    for (pid_t pid : run.leftover) problems << " " << pid;
    problems << "\n";
  }
  // The command was sent the signal if it came, and the expiry signal if the
  // test sent the expiry.
  if (ready && (fired || e.plan.first_alrm) && !e.received.empty()) {
    bool received = false;
    for (int sig : e.received) received |= has(run.record, got(sig));
    if (!received) {
      problems << "  the running command received none of:";
      for (int sig : e.received) problems << " " << signal_name(sig);
      problems << "\n";
    }
  }
  if (has(run.record, got(SIGCHLD)))
    problems << "  CHLD was passed on to the command\n";
  if (problems.str().empty()) return "";
  std::vector<std::string> lines = cli::split_lines(run.trace);
  std::string tail;
  for (size_t n = lines.size() > 12 ? lines.size() - 12 : 0; n < lines.size();
       n++)
    tail += "    " + lines[n] + "\n";
  return problems.str() + "  moment: " + e.moment +
         "\n  outcome: " + run.result.describe() + "\n  command's record:\n" +
         run.record + "  runcap's last calls:\n" + tail;
}

std::string find_strace() {
  const char *path = getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/strace";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Why strace cannot trace runcap here, or "" when it can.
std::string strace_refused(const std::string &strace) {
  cli::TempDir dir;
  cli::RunResult r =
      cli::run(traced_options(strace, dir.file("trace"), {}, {"--version"}));
  if (r.exited() && r.exit_status() == 0 &&
      has(cli::read_file(dir.file("trace")), "execve("))
    return "";
  return "strace cannot trace runcap here (is ptrace refused?): " +
         r.describe();
}

// The calls by which a memory allocator maps memory as it goes (the
// sanitizer's, in the development build, makes dozens at start-up and more
// at exit): their number varies from run to run, so that the N-th of them
// in one run may be another call in the next, and an injection at it would
// come at another moment than the recording says.
bool numbered_by_the_allocator(const std::string &name) {
  return name == "mmap" || name == "munmap" || name == "madvise" ||
         name == "mprotect" || name == "brk";
}

// Positions to try: all calls from the first handler on, but for those the
// allocator numbers; before it, the first call of each name and the last
// call.
std::vector<size_t> positions(const Trace &trace, const Landmarks &marks) {
  std::vector<size_t> chosen;
  std::set<std::string> names;
  // strace cannot deliver a signal on entry to the execve that starts the
  // program: it only sees that call return.
  size_t first = !trace.calls.empty() && trace.calls[0].name == "execve";
  for (size_t k = first; k < trace.calls.size(); k++) {
    const std::string &name = trace.calls[k].name;
    bool start_up = k < marks.first_installed;
    if (start_up ? names.insert(name).second || k + 1 == marks.first_installed
                 : !numbered_by_the_allocator(name))
      chosen.push_back(k);
  }
  return chosen;
}

// One traced run per processor, at most four: CTest runs each mode alone
// (the traced runs would crowd out the timed tests beside them).
unsigned worker_count() {
  cpu_set_t cpus;
  int available =
      sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  return static_cast<unsigned>(std::clamp(available, 1, 4));
}

class SignalSweep : public ::testing::TestWithParam<Mode> {};

TEST_P(SignalSweep, EverySignalAtEveryCall) {
  const Mode &mode = GetParam();
  std::string strace = find_strace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  std::string refused = strace_refused(strace);
  if (!refused.empty()) GTEST_SKIP() << refused;

  TracedRun recording = run_traced(strace, mode, Plan{}, std::nullopt);
  ASSERT_TRUE(cli::ended_as(recording.result, normal_outcome(mode)))
      << "the recorded run itself\n"
      << recording.record;
  ASSERT_TRUE(recording.leftover.empty());
  ASSERT_TRUE(has(recording.record, got(mode.expiry_signal)))
      << recording.record;
  Trace trace = parse_trace(recording.trace);
  Landmarks marks = find_landmarks(trace, getpid());
  for (size_t i = 0; i < SWEPT_COUNT; i++)
    ASSERT_NE(marks.installed[i], std::string::npos)
        << "no handler installed for " << SWEPT[i].name << "\n"
        << recording.trace;
  ASSERT_NE(marks.fork, std::string::npos) << recording.trace;
  ASSERT_EQ(marks.expiries.size(), mode.escalates ? 2u : 1u)
      << "the test's ALRMs as runcap saw them\n"
      << recording.trace;

  struct Case {
    size_t position;
    int signal;
    std::string failure;
  };
  std::vector<Case> cases;
  for (size_t k : positions(trace, marks))
    for (const SweptSignal &s : SWEPT) cases.push_back({k, s.number, ""});

  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t n; (n = next++) < cases.size();) {
      Case &c = cases[n];
      const Call &call = trace.calls[c.position];
      Injection injection{call.name, call.occurrence, c.signal};
      Expectation e = expect(mode, marks, c.position, c.signal);
      TracedRun run = run_traced(strace, mode, e.plan, injection);
      c.failure = check_run(mode, e, injection, run);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned w = worker_count(); w > 0; w--) workers.emplace_back(work);
  for (std::thread &t : workers) t.join();

  size_t failed = 0;
  for (const Case &c : cases) {
    if (c.failure.empty()) continue;
    failed++;
    const Call &call = trace.calls[c.position];
    // In full for the first few; a fault that fails most runs would
    // otherwise bury them in thousands of lines.
    constexpr size_t DETAILED = 20;
    std::string details = c.failure;
    if (failed > DETAILED) details.resize(details.find("  moment: "));
    ADD_FAILURE() << mode.name << ": " << signal_name(c.signal) << " at "
                  << call.name << " #" << call.occurrence << " (call "
                  << c.position + 1 << " of " << trace.calls.size()
                  << "): " << call.text << "\n"
                  << details;
  }
  std::printf("%s: %zu calls recorded, %zu injected runs, %zu failed\n",
              mode.name, trace.calls.size(), cases.size(), failed);
}

INSTANTIATE_TEST_SUITE_P(Modes, SignalSweep, ::testing::ValuesIn(MODES),
                         [](const auto &test) {
                           return std::string(test.param.name);
                         });

}  // namespace
