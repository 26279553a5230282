// The exit-time output check, shown in child processes that set up their
// standard streams as a user might leave them (full disk, closed, broken
// pipe) and then exit; and the stream routines beneath it on real files,
// pipes and glibc cookie streams.
#include "output_check.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "alloc.h"
#include "temp_path.h"

namespace {

// What the standard output of the child is connected to.
enum class Stdout { PIPE, DEV_FULL, CLOSED, BROKEN_PIPE };

struct ChildResult {
  int wait_status = 0;
  std::string out;
  std::string err;
};

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return text;
}

void connect_stdout(Stdout target, int out_pipe) {
  switch (target) {
    case Stdout::PIPE:
      dup2(out_pipe, 1);
      break;
    case Stdout::DEV_FULL: {
      int fd = open("/dev/full", O_WRONLY);
      dup2(fd, 1);
      close(fd);
      break;
    }
    case Stdout::CLOSED:
      close(1);
      break;
    case Stdout::BROKEN_PIPE: {
      int p[2];
      if (pipe(p) != 0) _exit(90);
      close(p[0]);
      dup2(p[1], 1);
      close(p[1]);
      signal(SIGPIPE, SIG_IGN);
      break;
    }
  }
}

// Forks a child that starts up as the program does (name recorded, failure
// status 125, check registered), connects its standard output, runs body
// and exits with body's result.  Standard error and, for Stdout::PIPE,
// standard output are collected.
ChildResult run_child(Stdout target, int (*body)()) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe failed";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A fresh stdout stream on descriptor 1, as in a newly started process:
    // no buffer chosen yet, no indicators set.
    if (freopen("/dev/null", "w", stdout) == nullptr || fileno(stdout) != 1)
      _exit(91);
    dup2(err[1], 2);
    clearerr(stderr);
    connect_stdout(target, out[1]);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    program_invocation_name = const_cast<char *>("prog");
    failure_exit_status = 125;
    atexit(check_output_at_exit);
    exit(body());
  }
  close(out[1]);
  close(err[1]);
  ChildResult result;
  result.out = read_all(out[0]);
  result.err = read_all(err[0]);
  close(out[0]);
  close(err[0]);
  waitpid(pid, &result.wait_status, 0);
  return result;
}

constexpr char HELP_TEXT[] =
    "Usage: prog [OPTION] DURATION COMMAND [ARG]...\n"
    "Start COMMAND, and kill it if still running after DURATION.\n";

struct ExitCase {
  const char *name;
  Stdout target;
  int (*body)();
  int status;
  const char *err;  // "%s" stands for the system's text for err_errno
  int err_errno;
  const char *out;  // checked for Stdout::PIPE
};

std::string expand(const char *format, int errnum) {
  std::string text = format;
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, strerror(errnum));
  return text;
}

void PrintTo(const ExitCase &c, std::ostream *os) {
  *os << c.name;
}

const ExitCase exit_cases[] = {
    {"HelpToFullDisk", Stdout::DEV_FULL,
     [] {
       fputs(HELP_TEXT, stdout);
       return 0;
     },
     125, "prog: write error: %s\n", ENOSPC, nullptr},
    {"HelpToClosedStdout", Stdout::CLOSED,
     [] {
       fputs(HELP_TEXT, stdout);
       return 0;
     },
     125, "prog: write error: %s\n", EBADF, nullptr},
    {"ClosedStdoutNeverWritten", Stdout::CLOSED, [] { return 7; }, 7, "", 0,
     nullptr},
    {"SuccessKeepsStatus", Stdout::PIPE,
     [] {
       fputs(HELP_TEXT, stdout);
       return 3;
     },
     3, "", 0, HELP_TEXT},
    // An earlier flush lost output; the final flush and close succeed, so
    // no system error applies.
    {"ErrorIndicatorWithCleanClose", Stdout::DEV_FULL,
     [] {
       fputs(HELP_TEXT, stdout);
       fflush(stdout);
       int p = open("/dev/null", O_WRONLY);
       dup2(p, 1);
       close(p);
       fputs("tail\n", stdout);
       return 0;
     },
     125, "prog: write error\n", 0, nullptr},
    // Standard error lost a message: status 125 and nothing more said.
    {"FailingStderr", Stdout::PIPE,
     [] {
       int saved = dup(2);
       int full = open("/dev/full", O_WRONLY);
       dup2(full, 2);
       fputs("lost\n", stderr);
       dup2(saved, 2);
       close(saved);
       close(full);
       fputs("kept\n", stdout);
       return 0;
     },
     125, "", 0, "kept\n"},
    {"BrokenPipeReported", Stdout::BROKEN_PIPE,
     [] {
       fputs(HELP_TEXT, stdout);
       return 0;
     },
     125, "prog: write error: %s\n", EPIPE, nullptr},
    {"BrokenPipeIgnoredWhenAsked", Stdout::BROKEN_PIPE,
     [] {
       set_ignore_broken_pipe(true);
       fputs(HELP_TEXT, stdout);
       return 4;
     },
     4, "", 0, nullptr},
    // The ignored broken pipe still lets a failing standard error count.
    {"BrokenPipeIgnoredStderrStillChecked", Stdout::BROKEN_PIPE,
     [] {
       set_ignore_broken_pipe(true);
       fputs(HELP_TEXT, stdout);
       int full = open("/dev/full", O_WRONLY);
       int saved = dup(2);
       dup2(full, 2);
       fputs("lost\n", stderr);
       dup2(saved, 2);
       return 4;
     },
     125, "", 0, nullptr},
    {"FileNameInReport", Stdout::DEV_FULL,
     [] {
       set_output_file_name("out.txt");
       fputs(HELP_TEXT, stdout);
       return 0;
     },
     125, "prog: out.txt: write error: %s\n", ENOSPC, nullptr},
    // exit inside error with a non-zero status runs the check too; error
    // flushed standard output first, so the reason is no longer known.
    {"FatalDiagnosticAfterLostOutput", Stdout::DEV_FULL,
     []() -> int {
       fputs(HELP_TEXT, stdout);
       die_out_of_memory();
     },
     125, "prog: memory exhausted\nprog: write error\n", 0, nullptr},
};

class ExitCheckTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCheckTest, ReportsLostOutput) {
  const ExitCase &c = GetParam();
  ChildResult r = run_child(c.target, c.body);
  ASSERT_TRUE(WIFEXITED(r.wait_status)) << "wait status " << r.wait_status;
  EXPECT_EQ(WEXITSTATUS(r.wait_status), c.status);
  EXPECT_EQ(r.err, expand(c.err, c.err_errno));
  if (c.target == Stdout::PIPE) {
    EXPECT_EQ(r.out, c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitCheckTest, ::testing::ValuesIn(exit_cases),
    [](const ::testing::TestParamInfo<ExitCase> &case_info) {
      return std::string(case_info.param.name);
    });

// A glibc cookie stream whose writes and close fail on demand, to reach
// every row of close_and_check_stream's decision.
struct Cookie {
  int write_errno = 0;
  int close_errno = 0;
  std::string written;
};

FILE *open_cookie_stream(Cookie *cookie) {
  cookie_io_functions_t io{};
  io.write = [](void *c, const char *buf, size_t size) -> ssize_t {
    auto *k = static_cast<Cookie *>(c);
    if (k->write_errno != 0) {
      errno = k->write_errno;
      return -1;
    }
    k->written.append(buf, size);
    return static_cast<ssize_t>(size);
  };
  io.close = [](void *c) {
    auto *k = static_cast<Cookie *>(c);
    if (k->close_errno == 0) return 0;
    errno = k->close_errno;
    return -1;
  };
  return fopencookie(cookie, "w", io);
}

struct CloseCase {
  const char *name;
  bool earlier_failed_flush;  // sets the error indicator, loses that text
  bool pending;               // output waiting at the close
  int write_errno;            // for the final flush
  int close_errno;
  int result;
  int errno_after;  // -1: unchanged
};

void PrintTo(const CloseCase &c, std::ostream *os) {
  *os << c.name;
}

constexpr CloseCase close_cases[] = {
    {"ErrorSeenCloseSucceeds", true, true, 0, 0, -1, 0},
    {"ErrorSeenCloseFails", true, false, 0, EIO, -1, EIO},
    {"Clean", false, true, 0, 0, 0, -1},
    {"CleanNothingWritten", false, false, 0, 0, 0, -1},
    {"PendingFlushFails", false, true, ENOSPC, 0, -1, ENOSPC},
    {"PendingCloseBadDescriptor", false, true, 0, EBADF, -1, EBADF},
    {"NothingPendingBadDescriptor", false, false, 0, EBADF, 0, EBADF},
    {"NothingPendingCloseFails", false, false, 0, EIO, -1, EIO},
};

class CloseAndCheckTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseAndCheckTest, FollowsDecision) {
  const CloseCase &c = GetParam();
  Cookie cookie;
  FILE *stream = open_cookie_stream(&cookie);
  ASSERT_NE(stream, nullptr);
  if (c.earlier_failed_flush) {
    cookie.write_errno = ENOSPC;
    fputs("lost", stream);
    ASSERT_NE(fflush(stream), 0);
    ASSERT_TRUE(ferror(stream));
    cookie.write_errno = 0;
  }
  if (c.pending) fputs("kept", stream);
  ASSERT_EQ(__fpending(stream) != 0, c.pending);
  cookie.write_errno = c.write_errno;
  cookie.close_errno = c.close_errno;

  errno = 12345;
  EXPECT_EQ(close_and_check_stream(stream), c.result);
  EXPECT_EQ(errno, c.errno_after == -1 ? 12345 : c.errno_after);
  EXPECT_EQ(cookie.written, c.pending && c.write_errno == 0 ? "kept" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloseAndCheckTest, ::testing::ValuesIn(close_cases),
    [](const ::testing::TestParamInfo<CloseCase> &case_info) {
      return std::string(case_info.param.name);
    });

// A scratch file with known contents, removed afterwards.
class ScratchFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = temp_template("output_check_test.");
    int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abcdef", 6), 6);
    close(fd);
    path_ = name;
  }
  void TearDown() override { unlink(path_.c_str()); }

  // Opens the file for reading; *shared gets a duplicate descriptor that
  // shares the stream's file offset.
  FILE *open_reading(int *shared) {
    int fd = open(path_.c_str(), O_RDONLY);
    *shared = dup(fd);
    return fdopen(fd, "r");
  }

  std::string contents() {
    int fd = open(path_.c_str(), O_RDONLY);
    std::string text = read_all(fd);
    close(fd);
    return text;
  }

  std::string path_;
};

TEST_F(ScratchFileTest, CloseOfReadingStreamKeepsPositionInStep) {
  int shared;
  FILE *stream = open_reading(&shared);
  ASSERT_EQ(fgetc(stream), 'a');
  // The stream has read the whole file ahead into its buffer.
  EXPECT_EQ(close_stream_synced(stream), 0);
  EXPECT_EQ(lseek(shared, 0, SEEK_CUR), 1);
  close(shared);
}

TEST_F(ScratchFileTest, FlushDuringPushBackKeepsExactPosition) {
  int shared;
  FILE *stream = open_reading(&shared);
  ASSERT_EQ(fgetc(stream), 'a');
  ASSERT_EQ(fgetc(stream), 'b');
  ASSERT_EQ(ungetc('X', stream), 'X');
  EXPECT_EQ(flush_stream_synced(stream), 0);
  EXPECT_EQ(lseek(shared, 0, SEEK_CUR), 1);
  EXPECT_EQ(fgetc(stream), 'b');
  fclose(stream);
  close(shared);
}

TEST_F(ScratchFileTest, FlushOfAllStreams) {
  FILE *first = fopen(path_.c_str(), "w");
  std::string other_path = path_ + ".other";
  FILE *second = fopen(other_path.c_str(), "w");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  fputs("one", first);
  fputs("two", second);
  ASSERT_NE(__fpending(first), 0u);
  EXPECT_EQ(flush_stream_synced(nullptr), 0);
  EXPECT_EQ(__fpending(first), 0u);
  EXPECT_EQ(__fpending(second), 0u);
  EXPECT_EQ(contents(), "one");
  fclose(first);
  fclose(second);
  unlink(other_path.c_str());
}

TEST(CloseStreamSynced, FlushErrorWinsOverClose) {
  FILE *stream = fopen("/dev/full", "w");
  ASSERT_NE(stream, nullptr);
  fputs("text", stream);
  errno = 0;
  EXPECT_EQ(close_stream_synced(stream), -1);
  EXPECT_EQ(errno, ENOSPC);
}

TEST_F(ScratchFileTest, FastSeekWithEmptyBuffers) {
  int shared;
  FILE *stream = open_reading(&shared);
  while (fgetc(stream) != EOF) {
  }
  ASSERT_TRUE(feof(stream));

  EXPECT_EQ(seek_stream_fast(stream, 2, SEEK_SET), 0);
  EXPECT_FALSE(feof(stream));
  EXPECT_EQ(stream->_offset, 2);
  EXPECT_EQ(lseek(shared, 0, SEEK_CUR), 2);
  EXPECT_EQ(fgetc(stream), 'c');
  fclose(stream);
  close(shared);
}

TEST_F(ScratchFileTest, FailedFastSeekChangesNothing) {
  int shared;
  FILE *stream = open_reading(&shared);
  while (fgetc(stream) != EOF) {
  }
  off64_t cached = stream->_offset;
  errno = 0;
  EXPECT_EQ(seek_stream_fast(stream, -1, SEEK_SET), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(feof(stream));
  EXPECT_EQ(stream->_offset, cached);
  EXPECT_EQ(lseek(shared, 0, SEEK_CUR), 6);
  fclose(stream);
  close(shared);
}

// With buffered data the seek goes through stdio: buffered input is
// dropped, waiting output is written where it belongs first.
TEST_F(ScratchFileTest, SeekWithBufferedData) {
  int shared;
  FILE *reader = open_reading(&shared);
  ASSERT_EQ(fgetc(reader), 'a');
  EXPECT_EQ(seek_stream_fast(reader, 4, SEEK_SET), 0);
  EXPECT_EQ(fgetc(reader), 'e');
  fclose(reader);
  close(shared);

  FILE *writer = fopen(path_.c_str(), "r+");
  ASSERT_NE(writer, nullptr);
  fputs("XY", writer);
  EXPECT_EQ(seek_stream_fast(writer, 4, SEEK_SET), 0);
  fputs("Z", writer);
  fclose(writer);
  EXPECT_EQ(contents(), "XYcdZf");
}

// A reading stream on a descriptor that cannot seek is closed without a
// flush: no error from the pipe, and the descriptor is released.
TEST(CloseStreamSynced, ReadingStreamOnPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  FILE *stream = fdopen(p[0], "r");
  ASSERT_EQ(fgetc(stream), 'a');
  ASSERT_EQ(ungetc('X', stream), 'X');
  errno = 0;
  EXPECT_EQ(close_stream_synced(stream), 0);
  EXPECT_EQ(fcntl(p[0], F_GETFD), -1);
  close(p[1]);
}

}  // namespace
