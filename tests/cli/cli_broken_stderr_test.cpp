// Standard error that cannot take runcap's writes: a pipe without a
// reader, a full pipe, a terminal whose output is stopped, a file past the
// file-size limit, a full device, a closed descriptor.  None of them may
// end runcap or hold up the signals of the time limit.  A report that
// found no room at once is dropped and leaves the status alone; one that
// failed outright is lost output, and the status becomes 125.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "harness.h"

namespace cli {
namespace {

// runcap is started through a shell that puts the descriptor the test made
// in place of one of its standard streams; the harness's own pipes serve
// the others.
constexpr int HANDED_FD = 9;

// Holds fd at HANDED_FD in this process while the child is started, so
// that the child inherits it there.
class HandedFd {
 public:
  explicit HandedFd(int fd) : owned_(fd != HANDED_FD) {
    ok_ =
        owned_ ? dup2(fd, HANDED_FD) == HANDED_FD : fcntl(fd, F_SETFD, 0) == 0;
  }
  ~HandedFd() {
    if (owned_) close(HANDED_FD);
  }
  HandedFd(const HandedFd &) = delete;
  HandedFd &operator=(const HandedFd &) = delete;
  bool ok() const { return ok_; }

 private:
  bool owned_;
  bool ok_;
};

// Starts runcap WORDS... with descriptor fd as its stream `stream` (1 or
// 2), after the shell words of prelude (such as a ulimit).
std::unique_ptr<Child> start_with_stream(int fd, int stream,
                                         const std::string &prelude,
                                         std::vector<std::string> words,
                                         double deadline = 20,
                                         bool closed = false) {
  HandedFd handed(fd);
  EXPECT_TRUE(handed.ok());
  RunOptions spec;
  spec.program = "/bin/sh";
  spec.argv0 = "sh";
  std::string target = std::to_string(HANDED_FD);
  spec.args = {"-c",
               prelude + " exec \"$@\" " + std::to_string(stream) + ">&" +
                   (closed ? "-" : target) + " " + target + ">&-",
               "sh", runcap_binary()};
  spec.args.insert(spec.args.end(), words.begin(), words.end());
  spec.deadline_seconds = deadline;
  return std::make_unique<Child>(spec);
}

// runcap runs under its full path here, so its messages begin with it.
std::string report(const std::string &name) {
  return runcap_binary() + ": sending signal " + name +
         " to command '" SIGNAL_PROBE "'\n";
}

enum class Trouble {
  BROKEN_PIPE,
  FULL_PIPE,
  STOPPED_TERMINAL,
  FILE_TOO_LARGE,
  FULL_DEVICE,
  CLOSED,
};

// What standard error is, made by the test and undone when it goes.
class TroubledStderr {
 public:
  TroubledStderr(Trouble trouble, const TempDir &dir) : trouble_(trouble) {
    switch (trouble) {
      case Trouble::BROKEN_PIPE: {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        close(p[0]);
        write_fd_ = p[1];
        break;
      }
      case Trouble::FULL_PIPE:
        make_full_pipe();
        break;
      case Trouble::STOPPED_TERMINAL:
        make_stopped_terminal();
        break;
      case Trouble::FULL_DEVICE:
        write_fd_ = open("/dev/full", O_WRONLY | O_CLOEXEC);
        break;
      case Trouble::CLOSED:
        // Handed over, then closed by the shell before runcap starts.
        write_fd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
        break;
      case Trouble::FILE_TOO_LARGE: {
        // The shell's ulimit -f 1 allows 512 bytes; the file already holds
        // more, and runcap appends.
        path_ = dir.file("stderr");
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(write(fd, std::string(FILLED, 'f').data(), FILLED),
                  static_cast<ssize_t>(FILLED));
        close(fd);
        write_fd_ = open(path_.c_str(), O_WRONLY | O_APPEND);
        break;
      }
    }
    EXPECT_GE(write_fd_, 0);
  }
  ~TroubledStderr() {
    for (int fd : {write_fd_, read_fd_})
      if (fd >= 0) close(fd);
  }
  TroubledStderr(const TroubledStderr &) = delete;
  TroubledStderr &operator=(const TroubledStderr &) = delete;

  int fd() const { return write_fd_; }
  bool closed() const { return trouble_ == Trouble::CLOSED; }
  std::string prelude() const {
    return trouble_ == Trouble::FILE_TOO_LARGE ? "ulimit -f 1 &&" : "";
  }

  // What reached the reader once it reads again: only what the test put
  // there itself when the report was dropped.
  std::string unread() {
    if (trouble_ == Trouble::FILE_TOO_LARGE)
      return read_file(path_).substr(FILLED);
    if (read_fd_ < 0) return "";
    if (trouble_ == Trouble::STOPPED_TERMINAL) tcflow(write_fd_, TCOON);
    // Non-blocking on the test's own end only: runcap is gone by now.
    fcntl(read_fd_, F_SETFL, fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(read_fd_, buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<size_t>(n));
    size_t filler = got.find_first_not_of('f');
    return filler == std::string::npos ? "" : got.substr(filler);
  }

 private:
  static constexpr size_t FILLED = 1024;

  // A one-page pipe, filled through a descriptor of the test's own: the
  // write end runcap gets stays blocking, as a shared pipe would be.
  void make_full_pipe() {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    read_fd_ = p[0];
    write_fd_ = p[1];
    fcntl(write_fd_, F_SETPIPE_SZ, 4096);
    std::string own = "/proc/self/fd/" + std::to_string(write_fd_);
    int filler = open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    char buffer[4096];
    memset(buffer, 'f', sizeof buffer);
    while (write(filler, buffer, sizeof buffer) > 0) {
    }
    close(filler);
  }

  // A pseudo-terminal whose output is suspended, as by Ctrl-S: nothing
  // written to it goes anywhere until output is resumed.
  void make_stopped_terminal() {
    read_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(read_fd_, 0);
    ASSERT_EQ(grantpt(read_fd_), 0);
    ASSERT_EQ(unlockpt(read_fd_), 0);
    write_fd_ = open(ptsname(read_fd_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(write_fd_, 0);
    ASSERT_EQ(tcflow(write_fd_, TCOOFF), 0);
  }

  Trouble trouble_;
  int write_fd_ = -1;
  int read_fd_ = -1;
  std::string path_;
};

struct TroubleCase {
  const char *name;
  Trouble trouble;
  std::vector<std::string> options;
  bool command_ignores_term;
  int outcome;  // exit status, or -signal
  double grace;
};

const TroubleCase TROUBLE_CASES[] = {
    {"BrokenPipe", Trouble::BROKEN_PIPE, {"-v"}, false, 125, 0},
    {"BrokenPipeForeground",
     Trouble::BROKEN_PIPE,
     {"-v", "--foreground"},
     false,
     125,
     0},
    {"BrokenPipeGrace",
     Trouble::BROKEN_PIPE,
     {"-v", "-k", "0.3"},
     true,
     -SIGKILL,
     0.3},
    {"FullPipe", Trouble::FULL_PIPE, {"-v"}, false, 124, 0},
    {"FullPipeForeground",
     Trouble::FULL_PIPE,
     {"-v", "--foreground"},
     false,
     124,
     0},
    {"FullPipeGrace",
     Trouble::FULL_PIPE,
     {"-v", "-k", "0.3"},
     true,
     -SIGKILL,
     0.3},
    {"FullPipeLongerGraceForeground",
     Trouble::FULL_PIPE,
     {"-v", "--foreground", "-k", "0.6"},
     true,
     137,
     0.6},
    {"StoppedTerminal", Trouble::STOPPED_TERMINAL, {"-v"}, false, 124, 0},
    {"StoppedTerminalGrace",
     Trouble::STOPPED_TERMINAL,
     {"-v", "-k", "0.3"},
     true,
     -SIGKILL,
     0.3},
    {"StoppedTerminalGraceForeground",
     Trouble::STOPPED_TERMINAL,
     {"-v", "--foreground", "-k", "0.3"},
     true,
     137,
     0.3},
    {"FileTooLarge", Trouble::FILE_TOO_LARGE, {"-v"}, false, 125, 0},
    {"FullDevice", Trouble::FULL_DEVICE, {"-v"}, false, 125, 0},
    {"FullDeviceForeground",
     Trouble::FULL_DEVICE,
     {"-v", "--foreground"},
     false,
     125,
     0},
    {"Closed", Trouble::CLOSED, {"-v"}, false, 125, 0},
    // Without -v nothing is written, so nothing is lost.
    {"ClosedQuiet", Trouble::CLOSED, {}, false, 124, 0},
    {"FileTooLargeGrace",
     Trouble::FILE_TOO_LARGE,
     {"-v", "-k", "0.3"},
     true,
     -SIGKILL,
     0.3},
};

void PrintTo(const TroubleCase &c, std::ostream *os) {
  *os << c.name;
}

class StderrTrouble : public ::testing::TestWithParam<TroubleCase> {};

// The command tells when it is ready; an ALRM sent to runcap then stands
// for the expiry.  The signals go out at once, whatever the report does,
// and the KILL follows the grace period; the report is dropped.
TEST_P(StderrTrouble, SignalsGoOutAndTheReportIsDropped) {
  const TroubleCase &c = GetParam();
  TempDir dir;
  TroubledStderr stderr_target(c.trouble, dir);
  std::string record = dir.file("record");
  std::vector<std::string> actions =
      c.command_ignores_term
          ? std::vector<std::string>{"catch", "15", "ready", "sleep", "30"}
          : std::vector<std::string>{"exit-on", "15",    "0",
                                     "ready",   "sleep", "30"};
  std::unique_ptr<Child> child =
      start_with_stream(stderr_target.fd(), 2, stderr_target.prelude(),
                        runcap_args(c.options, "60", record, actions), 20,
                        stderr_target.closed());
  ASSERT_TRUE(wait_for_text(record, "command ready\n")) << read_file(record);
  double sent = now_seconds();
  child->send(SIGALRM);
  // The TERM reaches the command while the report cannot be written.
  EXPECT_TRUE(wait_for_text(record, "command got 15\n", 5));
  double term_after = now_seconds() - sent;
  RunResult r = child->wait();
  double end_after = now_seconds() - sent;
  ASSERT_TRUE(ended_as(r, c.outcome));
  EXPECT_LT(term_after, 2.0);
  EXPECT_GE(end_after, c.grace);
  EXPECT_LT(end_after, c.grace + 5.0);
  EXPECT_TRUE(r.leftover.empty());
  EXPECT_EQ(stderr_target.unread(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StderrTrouble,
                         ::testing::ValuesIn(TROUBLE_CASES),
                         [](const auto &test) { return test.param.name; });

// Where standard error takes the report at once it is written before the
// signal is sent: a file shared with the command's record shows the
// report first.
TEST(StderrTrouble, ReportThatCanBeWrittenComesBeforeTheSignal) {
  for (bool foreground : {false, true}) {
    TempDir dir;
    std::string shared = dir.file("shared");
    int fd = open(shared.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    std::vector<std::string> options = {"-v"};
    if (foreground) options.push_back("--foreground");
    std::unique_ptr<Child> child = start_with_stream(
        fd, 2, "",
        runcap_args(options, "60", shared,
                    {"exit-on", "15", "0", "ready", "sleep", "30"}));
    close(fd);
    ASSERT_TRUE(wait_for_text(shared, "command ready\n")) << read_file(shared);
    child->send(SIGALRM);
    RunResult r = child->wait();
    ASSERT_TRUE(ended_as(r, 124));
    EXPECT_EQ(read_file(shared),
              "command ready\n" + report("TERM") + "command got 15\n");
  }
}

// Standard error a pipe that belongs to another user (root's log pipe,
// runcap run as nobody): runcap cannot open it anew, yet the report goes
// in, written without blocking all the same.
TEST(StderrOfAnotherUser, PipeTakesTheReport) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run runcap as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "setpriv (util-linux) is not installed";
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  RunOptions spec;
  spec.program = "/bin/sh";
  spec.argv0 = "sh";
  spec.args = {"-c",
               "exec /usr/bin/setpriv --reuid=65534 --regid=65534 "
               "--clear-groups \"$@\" 2>&9 9>&-",
               "sh",
               runcap_binary(),
               "-v",
               "0.2",
               "/bin/sleep",
               "10"};
  RunResult r;
  {
    HandedFd handed(p[1]);
    ASSERT_TRUE(handed.ok());
    Child child(spec);
    close(p[1]);
    r = child.wait();
  }
  std::string got;
  char buffer[512];
  ssize_t n;
  while ((n = read(p[0], buffer, sizeof buffer)) > 0)
    got.append(buffer, static_cast<size_t>(n));
  close(p[0]);
  ASSERT_TRUE(ended_as(r, 124));
  EXPECT_EQ(
      got, runcap_binary() + ": sending signal TERM to command '/bin/sleep'\n");
}

// --help and --version are written before any of this: into a pipe
// without a reader they end by SIGPIPE, or, where the invoker ignores it,
// with the write error and 125.
struct ClosedOutputCase {
  const char *option;
  bool pipe_ignored;
};

const ClosedOutputCase CLOSED_OUTPUT_CASES[] = {
    {"--help", false},
    {"--version", false},
    {"--help", true},
    {"--version", true},
};

class ClosedOutput : public ::testing::TestWithParam<ClosedOutputCase> {};

TEST_P(ClosedOutput, BehavesAsBefore) {
  const ClosedOutputCase &c = GetParam();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  std::unique_ptr<Child> child = start_with_stream(
      p[1], 1, c.pipe_ignored ? "trap '' PIPE &&" : "", {c.option});
  close(p[1]);
  RunResult r = child->wait();
  if (c.pipe_ignored) {
    ASSERT_TRUE(ended_as(r, 125));
    EXPECT_EQ(r.err, runcap_binary() + ": write error: Broken pipe\n");
  } else {
    ASSERT_TRUE(ended_as(r, -SIGPIPE));
  }
}

INSTANTIATE_TEST_SUITE_P(Options, ClosedOutput,
                         ::testing::ValuesIn(CLOSED_OUTPUT_CASES),
                         [](const auto &test) {
                           return std::string(test.param.option + 2) +
                                  (test.param.pipe_ignored ? "PipeIgnored"
                                                           : "PipeDefault");
                         });

}  // namespace
}  // namespace cli
