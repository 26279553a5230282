// --tree: the time limit and every signal reach all of the command's
// descendants, whatever their process group or session, and nothing of the
// job is left running when runcap exits.
//
// Each case is a shell script run under runcap.  Its leaves are the signal
// probe, recording into a file of the case's own directory; every process
// of the job carries that directory's path in its command line (the
// scripts pass it along as $0), which is how what is left of a job is
// found.  The script records "script ready" once it has started what it
// starts, and each leaf records "command ready", so that the test acts on
// events.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "harness.h"

namespace cli {
namespace {

// Leaves: one that obeys TERM, one that ignores it, one that stops itself.
const std::string LEAF = "\"$P\" \"$0/leaf\" status ready sleep 100";
const std::string DEAF = "\"$P\" \"$0/leaf\" status catch 15 ready sleep 100";
const std::string STOPPED = "\"$P\" \"$0/leaf\" status ready stop sleep 100";
const std::string READY = "echo script ready >> \"$0/leaf\"";
// A script that is to end by itself first waits for its leaf to be ready.
const std::string LEAF_READY =
    "until grep -q 'command ready' \"$0/leaf\"; do sleep 0.01; done; " + READY;

// text as one word for sh.
std::string quoted(const std::string &text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A shell that runs script in a session of its own, passing $0 along.
std::string in_new_session(const std::string &script) {
  return "setsid sh -c " + quoted(script) + " \"$0\"";
}

std::string deep_chain(int levels) {
  std::string script = LEAF;
  for (int i = 0; i < levels; i++) script = in_new_session(script);
  return script;
}

std::string many_escapees(int n) {
  return "i=0; while [ $i -lt " + std::to_string(n) + " ]; do setsid " + LEAF +
         " & i=$((i+1)); done\n";
}

// What ends the command: the test's ALRM (the expiry), a TERM from
// outside, or nothing (it ends by itself, or by the limit's own timer).
enum class Trigger { kAlarm, kTerm, kNone };

struct TreeCase {
  std::string name;
  std::string script;                // sh -c SCRIPT DIR, with $P the probe
  int leaves;                        // leaves that say ready before the trigger
  std::vector<std::string> options;  // besides --tree
  std::string duration;
  Trigger trigger;
  int outcome;         // exit status, or -signal, in the default mode
  double at_least;     // seconds from the trigger to runcap's end
  double at_most = 0;  // 0: at_least + 10
};

std::vector<TreeCase> tree_cases() {
  const std::string WAIT = "\n" + READY + "\nsleep 100";
  return {
      {"SetsidEscapee",
       "setsid " + LEAF + " &" + WAIT,
       1,
       {},
       "60",
       Trigger::kAlarm,
       124,
       0},
      {"DoubleForkedDaemon",
       "(" + in_new_session(LEAF + " &") + " &)" + WAIT,
       1,
       {},
       "60",
       Trigger::kAlarm,
       124,
       0},
      {"DeepChainOfSessions",
       deep_chain(9) + " &" + WAIT,
       1,
       {},
       "60",
       Trigger::kAlarm,
       124,
       0},
      {"HundredEscapees",
       many_escapees(120) + WAIT,
       120,
       {},
       "60",
       Trigger::kAlarm,
       124,
       0},
      // Forks a TERM-ignoring child every few milliseconds: the sweeps at
      // TERM cannot finish it, the KILL at the end of the grace does.
      // The command dies of the TERM; the grace period it started ends
      // them.
      {"ForksWhileIgnoringTerm",
       "setsid sh -c 'trap \"\" TERM; echo command ready >> \"$0/leaf\"; "
       "while :; do \"$P\" \"$0/kids\" sleep 100 & sleep 0.01; done' "
       "\"$0\" &" +
           WAIT,
       1,
       {"-k", "0.3"},
       "60",
       Trigger::kAlarm,
       124,
       0.3},
      {"StoppedEscapee",
       "setsid " + STOPPED + " &" + WAIT,
       1,
       {},
       "60",
       Trigger::kAlarm,
       124,
       0},
      {"TermFromOutside",
       "setsid " + LEAF + " &" + WAIT,
       1,
       {},
       "60",
       Trigger::kTerm,
       -SIGTERM,
       0},
      // The command exits at once: what it left gets TERM, then KILL.
      {"LeftoverObeysTerm",
       "setsid " + LEAF + " & " + LEAF_READY + "; exit 3",
       1,
       {},
       "60",
       Trigger::kNone,
       3,
       0},
      {"LeftoverIgnoresTerm",
       "setsid " + DEAF + " & " + LEAF_READY + "; exit 3",
       1,
       {},
       "60",
       Trigger::kNone,
       3,
       0},
      {"LeftoverIgnoresTermGrace",
       "setsid " + DEAF + " & " + LEAF_READY + "; exit 3",
       1,
       {"-k", "0.4"},
       "60",
       Trigger::kNone,
       3,
       0.3},
      // The command survives TERM and ends only when told (USR1): the
      // escapee must have been ended by the sweep at expiry already.
      {"CommandSurvivesTerm",
       "setsid " + LEAF + " & " + READY +
           "; exec \"$P\" \"$0/main\" status catch 15 exit-on 10 0 ready "
           "sleep 100",
       1,
       {},
       "60",
       Trigger::kAlarm,
       124,
       0},
      // The limit's own timer (1 s) starts a grace period of 3 s; the
      // command ends 2 s later, and its leftover gets the KILL when that
      // grace period ends (4 s from the start), not 3 s after the command
      // (6 s).
      {"GraceAlreadyRunning",
       "setsid " + DEAF + " & " + READY +
           "; exec \"$P\" \"$0/main\" catch 15 sleep 3 exit 0",
       1,
       {"-k", "3"},
       "1",
       Trigger::kNone,
       124,
       3.4,
       5.4},
  };
}

void PrintTo(const TreeCase &c, std::ostream *os) {
  *os << c.name;
}

// Live processes whose command line holds marker.
std::vector<pid_t> processes_marked(const std::string &marker) {
  std::vector<pid_t> found;
  if (DIR *proc = opendir("/proc")) {
    while (dirent *entry = readdir(proc)) {
      char *end;
      long pid = strtol(entry->d_name, &end, 10);
      if (*end != '\0' || pid <= 0) continue;
      std::string cmdline =
          read_file("/proc/" + std::to_string(pid) + "/cmdline");
      char state = process_state(static_cast<pid_t>(pid));
      if (cmdline.find(marker) != std::string::npos && state != 'Z' &&
          state != 0)
        found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
  }
  return found;
}

// Whatever of the job a failing case left behind goes with the test.
struct JobReaper {
  std::string marker;
  ~JobReaper() {
    for (pid_t pid : processes_marked(marker)) kill(pid, SIGKILL);
  }
};

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    n++;
  return n;
}

std::vector<pid_t> recorded_pids(const std::string &record) {
  std::vector<pid_t> pids;
  for (const std::string &line : split_lines(read_file(record)))
    if (line.rfind("command pid ", 0) == 0)
      pids.push_back(static_cast<pid_t>(atoi(line.c_str() + 12)));
  return pids;
}

// The outcome with --foreground, where runcap outlives the KILL.
int foreground_outcome(int outcome) {
  return outcome == -SIGKILL ? 128 + SIGKILL : outcome;
}

RunOptions tree_run(const TreeCase &c, bool foreground, const TempDir &dir,
                    bool tree = true) {
  RunOptions options;
  if (tree) options.args.push_back("--tree");
  if (foreground) options.args.push_back("--foreground");
  options.args.insert(options.args.end(), c.options.begin(), c.options.end());
  options.args.insert(options.args.end(),
                      {c.duration, "/bin/sh", "-c", c.script, dir.path()});
  options.env["P"] = SIGNAL_PROBE;
  options.deadline_seconds = 40;
  return options;
}

bool job_ready(const TreeCase &c, const std::string &leaf) {
  return wait_for_content(leaf, [&](const std::string &text) {
    return text.find("script ready\n") != std::string::npos &&
           count_of(text, "command ready\n") >= static_cast<size_t>(c.leaves);
  });
}

// How runcap finds the members: from the kernel's children lists, or, as
// on kernels without them, from a scan of /proc (the fault library hides
// the lists).
enum class Lookup { kChildrenLists, kScan };

class Tree
    : public ::testing::TestWithParam<std::tuple<TreeCase, bool, Lookup>> {};

TEST_P(Tree, EndsTheWholeJobWithTheUsualStatus) {
  const auto &[c, foreground, lookup] = GetParam();
  TempDir dir;
  JobReaper reaper{dir.path()};
  std::string leaf = dir.file("leaf");
  RunOptions options = tree_run(c, foreground, dir);
  if (lookup == Lookup::kScan) {
    for (auto &[name, value] : fault_env("access(*/children)=ENOENT"))
      options.env[name] = value;
  }
  Child runcap(options);
  ASSERT_TRUE(job_ready(c, leaf)) << read_file(leaf);
  // A command that is to survive TERM is ready once it catches it: the
  // script's "script ready" comes before its exec, too early to tell.
  if (c.name == "CommandSurvivesTerm") {
    ASSERT_TRUE(wait_for_text(dir.file("main"), "command ready\n"))
        << read_file(dir.file("main"));
  }
  double triggered = now_seconds();
  if (c.trigger == Trigger::kAlarm) runcap.send(SIGALRM);
  if (c.trigger == Trigger::kTerm) runcap.send(SIGTERM);
  if (c.name == "CommandSurvivesTerm") {
    // The escapee goes while the command, which ignores TERM, runs on.
    std::vector<pid_t> escapees = recorded_pids(leaf);
    ASSERT_EQ(escapees.size(), 1u) << read_file(leaf);
    // Its parent, the command, does not reap it: it stays a zombie.
    EXPECT_TRUE(wait_for_state(escapees[0], 'Z', 10))
        << "the escapee outlived the expiry";
    ASSERT_TRUE(wait_for_text(dir.file("main"), "command pid "));
    pid_t command = recorded_pid(dir.file("main"));
    ASSERT_TRUE(process_is_alive(command));
    kill(command, SIGUSR1);
  }
  RunResult r = runcap.wait();
  double took = now_seconds() - triggered;
  EXPECT_TRUE(
      ended_as(r, foreground ? foreground_outcome(c.outcome) : c.outcome));
  EXPECT_GE(took, c.at_least);
  EXPECT_LT(took, c.at_most != 0 ? c.at_most : c.at_least + 10);
  EXPECT_EQ(processes_marked(dir.path()), std::vector<pid_t>{})
      << read_file(leaf);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Tree,
    ::testing::Combine(::testing::ValuesIn(tree_cases()), ::testing::Bool(),
                       ::testing::Values(Lookup::kChildrenLists,
                                         Lookup::kScan)),
    [](const auto &test) {
      return std::get<0>(test.param).name +
             (std::get<1>(test.param) ? "_Foreground" : "_Default") +
             (std::get<2>(test.param) == Lookup::kScan ? "_Scan" : "");
    });

// Without --tree nothing changes: an escapee is not timed out.
TEST(Tree, OffLeavesTheEscapeeAlone) {
  TempDir dir;
  JobReaper reaper{dir.path()};
  TreeCase c = tree_cases()[0];
  Child runcap(tree_run(c, false, dir, false));
  ASSERT_TRUE(job_ready(c, dir.file("leaf")));
  runcap.send(SIGALRM);
  RunResult r = runcap.wait();
  ASSERT_TRUE(ended_as(r, 124));
  std::vector<pid_t> escapees = recorded_pids(dir.file("leaf"));
  ASSERT_EQ(escapees.size(), 1u);
  EXPECT_TRUE(process_is_alive(escapees[0]));
}

// A job reported under -v: the command's line as ever, then one line for
// the rest of the job, however many it has; and one for each sweep of the
// clean-up, should members be still on their way out when the command has
// ended.
TEST(Tree, VerboseReportsTheRestOfTheJobOncePerSweep) {
  TempDir dir;
  JobReaper reaper{dir.path()};
  TreeCase c = tree_cases()[3];  // many escapees
  RunOptions options = tree_run(c, false, dir);
  options.args.insert(options.args.begin() + 1, "-v");
  Child runcap(options);
  ASSERT_TRUE(job_ready(c, dir.file("leaf")));
  runcap.send(SIGALRM);
  RunResult r = runcap.wait();
  ASSERT_TRUE(ended_as(r, 124));
  std::vector<std::string> lines = split_lines(r.err);
  ASSERT_GE(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0], "runcap: sending signal TERM to command '/bin/sh'");
  const std::string rest = " to the rest of the job of command '/bin/sh'";
  EXPECT_EQ(lines[1], "runcap: sending signal TERM" + rest);
  for (size_t i = 2; i < lines.size(); i++)
    EXPECT_TRUE(lines[i] == "runcap: sending signal TERM" + rest ||
                lines[i] == "runcap: sending signal KILL" + rest)
        << r.err;
  EXPECT_LE(lines.size(), 4u) << r.err;
  EXPECT_EQ(processes_marked(dir.path()), std::vector<pid_t>{});
}

// The report's lines are made before runcap first sleeps, or before the
// clean-up when the command has ended by the time runcap first looks (the
// fault library holds runcap's first waitpid until then): the leftover's
// signals are reported all the same.
TEST(Tree, VerboseReportsLeftoversOfACommandOverAtTheFirstLook) {
  TempDir dir;
  JobReaper reaper{dir.path()};
  TreeCase c = tree_cases()[7];  // the leftover obeys TERM
  ASSERT_EQ(c.name, "LeftoverObeysTerm");
  RunOptions options = tree_run(c, false, dir);
  options.args.insert(options.args.begin() + 1, "-v");
  for (const auto &variable : fault_env("waitpid:launched@1~", ""))
    options.env[variable.first] = variable.second;
  RunResult r = Child(options).wait();
  ASSERT_TRUE(ended_as(r, 3));
  // The script's own complaints (its grep, before the leaf's record is
  // there) aside.
  std::vector<std::string> lines;
  for (const std::string &line : split_lines(r.err))
    if (line.rfind("runcap: ", 0) == 0) lines.push_back(line);
  ASSERT_FALSE(lines.empty()) << r.err;
  EXPECT_EQ(lines[0],
            "runcap: sending signal TERM to the rest of the job of command "
            "'/bin/sh'");
  EXPECT_EQ(processes_marked(dir.path()), std::vector<pid_t>{});
}

// The child of parent (the first one found), or 0.
pid_t child_of(pid_t parent) {
  for (pid_t pid : processes_marked("")) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    int ppid = 0;
    char state;
    if (close != std::string::npos &&
        sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent)
      return pid;
  }
  return 0;
}

// The same job run by an ordinary user, as PID 1 of a namespace, or both
// ways at once: runcap needs no privilege for --tree, and as PID 1 (where
// the kernel would end the rest at runcap's exit anyway) the escapee still
// gets the expiry's TERM from the sweep, which it records.
struct WrapperCase {
  const char *name;
  std::vector<std::string> wrapper;
  bool needs_root;
};

const WrapperCase WRAPPER_CASES[] = {
    {"OrdinaryUser",
     {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
     true},
    {"Pid1",
     {"/usr/bin/unshare", "--fork", "--pid", "--mount-proc", "--kill-child"},
     true},
};

class TreeRunBy : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(TreeRunBy, EndsTheEscapee) {
  const WrapperCase &c = GetParam();
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root";
  if (access(c.wrapper[0].c_str(), X_OK) != 0)
    GTEST_SKIP() << c.wrapper[0] << " is not installed";
  TempDir dir;
  JobReaper reaper{dir.path()};
  chmod(dir.path().c_str(), 0777);
  RunOptions options;
  options.program = c.wrapper[0];
  options.argv0 = c.wrapper[0];
  options.args.assign(c.wrapper.begin() + 1, c.wrapper.end());
  options.args.insert(
      options.args.end(),
      // -k gives the escapee, on its way out after the expiry's TERM,
      // the time to record it before a KILL could come.
      {runcap_binary(), "--tree", "-k", "10", "60", "/bin/sh", "-c",
       "setsid \"$P\" \"$0/leaf\" exit-on 15 0 ready sleep 100 &\n" +
           LEAF_READY + "\nsleep 100",
       dir.path()});
  options.env["P"] = SIGNAL_PROBE;
  options.deadline_seconds = 40;
  Child child(options);
  std::string leaf = dir.file("leaf");
  bool ready = wait_for_content(leaf, [](const std::string &text) {
    return text.find("script ready\n") != std::string::npos;
  });
  // setpriv executes runcap in its own place; unshare forks it.
  pid_t runcap =
      c.wrapper[0] == "/usr/bin/setpriv" ? child.pid() : child_of(child.pid());
  if (ready && runcap > 0) kill(runcap, SIGALRM);
  RunResult r = child.wait();
  if (std::string(c.name) == "Pid1" && ended_as(r, 1) &&
      r.err.find("unshare:") == 0)
    GTEST_SKIP() << "unshare is refused here: " << r.err;
  EXPECT_TRUE(ended_as(r, 124));
  EXPECT_NE(read_file(dir.file("leaf")).find("command got 15\n"),
            std::string::npos)
      << read_file(dir.file("leaf"));
  EXPECT_EQ(processes_marked(dir.path()), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Wrappers, TreeRunBy,
                         ::testing::ValuesIn(WRAPPER_CASES),
                         [](const auto &test) { return test.param.name; });

struct OptionWordsCase {
  std::vector<std::string> words;
  int status;
};

// --tree takes no argument, and any unambiguous prefix names it.
TEST(Tree, OptionWords) {
  const OptionWordsCase cases[] = {
      {{"--t", "5", "true"}, 0},
      {{"--tr", "5", "true"}, 0},
      {{"--tre", "5", "false"}, 1},
      {{"--tree=1", "5", "true"}, 125},
  };
  for (const OptionWordsCase &c : cases) {
    RunResult r = run_runcap(c.words);
    EXPECT_TRUE(ended_as(r, c.status)) << joined(c.words);
  }
  RunResult r = run_runcap({"--tree=1", "5", "true"});
  EXPECT_EQ(
      r.err.rfind("runcap: option '--tree' doesn't allow an argument\n", 0), 0u)
      << r.err;
}

}  // namespace
}  // namespace cli
