// Signal names and numbers: --signal operands, the canonical names written
// back, the real-time names over the whole range the C library reports, and
// a cross-check against the names a real shell gives.
#include "signal_names.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "name_buffer.h"
#include "quote.h"

namespace {

// The C library settles the ends of the range at run time, and glibc keeps the first few real-time
// signals for its threads, so the tests ask for them instead of using constants.
int rtmin() {
  return __libc_current_sigrtmin();
}
int rtmax() {
  return __libc_current_sigrtmax();
}

// The name the real-time rule gives n: the lower half of the range counts
// up from RTMIN, the upper half down from RTMAX.
std::string realtime_name(int n) {
  // For a range of 34 to 64 the midpoint is 34 + 30 / 2 = 49, so 49 is RTMIN+15 and 50 is
  // RTMAX-14.
  int midpoint = rtmin() + (rtmax() - rtmin()) / 2;
  int base = n <= midpoint ? rtmin() : rtmax();
  std::string name = n <= midpoint ? "RTMIN" : "RTMAX";
  if (n != base) {
    char offset[16];
    // The forced sign supplies the plus or minus of the name itself: 15 prints as "+15" and -14 as
    // "-14". At either end there is no offset, so the bare name stands.
    std::snprintf(offset, sizeof offset, "%+d", n - base);
    name += offset;
  }
  return name;
}

std::string invalid_signal_message(const char *operand) {
  // The quoted operand lives in slot 0, which the next call reuses, so it is copied into the
  // string at once.
  return std::string(program_invocation_name) + ": " +
         quote_for_message(operand) + ": invalid signal\n";
}

// Converts one operand, checking what it prints: nothing on success, one
// diagnostic naming the operand as typed on failure (with the buffer left
// alone).  Returns the number and the name written.
int convert_operand(const char *operand, std::string *name) {
  NameBuffer buffer;
  // The capture spans the one call and is closed before anything is checked, because GoogleTest
  // allows only one stderr capture at a time.
  testing::internal::CaptureStderr();
  int number = signal_from_operand(operand, buffer.bytes);
  std::string diagnostic = testing::internal::GetCapturedStderr();
  if (number < 0) {
    // The branch takes any negative number, but -1 is the only failure value accepted.
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(buffer.untouched()) << "buffer written for a bad operand";
    EXPECT_EQ(diagnostic, invalid_signal_message(operand));
    name->clear();
  } else {
    EXPECT_EQ(diagnostic, "");
    // Looks for the terminator within the buffer's own bytes, so a name that fills it to the end
    // without one is reported.
    EXPECT_NE(std::memchr(buffer.bytes, '\0', sizeof buffer.bytes), nullptr);
    *name = buffer.bytes;
  }
  return number;
}

// Says how a row's value is read: as the signal number itself, as an offset from one end of the
// real-time range, or not at all for an operand that must be refused.
enum Base { NUMBER, FROM_RTMIN, FROM_RTMAX, REJECTED };

struct OperandCase {
  const char *operand;
  Base base;
  int value;  // the number itself, or the offset from the real-time end
  // Null in the rejected rows, where the test expects an empty name.
  const char *name;
};

// Bare numbers may carry 128 or 256 on top of a signal: 137 is 128 + 9 and 265 is 256 + 9, both
// KILL. After a SIG prefix that is refused, as SIG137 shows. 18446744073709551625 is 2^64 + 9, so
// arithmetic that wrapped would take it for KILL. A space may come before a real-time offset but
// not after it. The sig64 row fixes the top of the real-time range at 64, while the rtmin and
// rtmax rows follow the library.
const OperandCase operand_cases[] = {
    {"9", NUMBER, 9, "KILL"},
    {"09", NUMBER, 9, "KILL"},
    {"kill", NUMBER, 9, "KILL"},
    {"KILL", NUMBER, 9, "KILL"},
    {"Kill", NUMBER, 9, "KILL"},
    {"sigkill", NUMBER, 9, "KILL"},
    {"SIGKILL", NUMBER, 9, "KILL"},
    {"SigKill", NUMBER, 9, "KILL"},
    {"term", NUMBER, 15, "TERM"},
    {"hup", NUMBER, 1, "HUP"},
    {"vtalrm", NUMBER, 26, "VTALRM"},
    {"stkflt", NUMBER, 16, "STKFLT"},
    {"iot", NUMBER, 6, "ABRT"},
    {"abrt", NUMBER, 6, "ABRT"},
    {"6", NUMBER, 6, "ABRT"},
    {"cld", NUMBER, 17, "CHLD"},
    {"17", NUMBER, 17, "CHLD"},
    {"io", NUMBER, 29, "POLL"},
    {"SIGPOLL", NUMBER, 29, "POLL"},
    {"29", NUMBER, 29, "POLL"},
    {"137", NUMBER, 9, "KILL"},
    {"143", NUMBER, 15, "TERM"},
    {"265", NUMBER, 9, "KILL"},
    {"0", NUMBER, 0, "EXIT"},
    {"128", NUMBER, 0, "EXIT"},
    {"256", NUMBER, 0, "EXIT"},
    {"exit", NUMBER, 0, "EXIT"},
    {"sigexit", NUMBER, 0, "EXIT"},
    {"SIG0", NUMBER, 0, "EXIT"},
    {"255", REJECTED, 0, nullptr},
    {"254", REJECTED, 0, nullptr},
    {"383", REJECTED, 0, nullptr},
    {"384", REJECTED, 0, nullptr},
    {"100", REJECTED, 0, nullptr},
    {"rtmin", FROM_RTMIN, 0, "RTMIN"},
    {"SIGRTMIN", FROM_RTMIN, 0, "RTMIN"},
    {"RTMIN+0", FROM_RTMIN, 0, "RTMIN"},
    {"RTMIN-0", FROM_RTMIN, 0, "RTMIN"},
    {"rtmin+1", FROM_RTMIN, 1, "RTMIN+1"},
    {"RTMIN1", FROM_RTMIN, 1, "RTMIN+1"},
    {"RTMIN 1", FROM_RTMIN, 1, "RTMIN+1"},
    {"sigrtmin+1", FROM_RTMIN, 1, "RTMIN+1"},
    {"rtmax", FROM_RTMAX, 0, "RTMAX"},
    {"RTMAX-0", FROM_RTMAX, 0, "RTMAX"},
    {"RTMAX+0", FROM_RTMAX, 0, "RTMAX"},
    {"SigRtMax-1", FROM_RTMAX, -1, "RTMAX-1"},
    {"RTMIN-1", REJECTED, 0, nullptr},
    {"RTMAX+1", REJECTED, 0, nullptr},
    {"RTMIN+", REJECTED, 0, nullptr},
    {"RTMAX-", REJECTED, 0, nullptr},
    {"RTMINX", REJECTED, 0, nullptr},
    {"RTMIN1 ", REJECTED, 0, nullptr},
    {"RTMIN+99999999999999999999", REJECTED, 0, nullptr},
    {"SIG9", NUMBER, 9, "KILL"},
    {"sig64", NUMBER, 64, "RTMAX"},
    {"SIG65", REJECTED, 0, nullptr},
    {"SIG137", REJECTED, 0, nullptr},
    {"SIG 9", REJECTED, 0, nullptr},
    {"-9", REJECTED, 0, nullptr},
    {"+9", REJECTED, 0, nullptr},
    {" 9", REJECTED, 0, nullptr},
    {"9 ", REJECTED, 0, nullptr},
    {"0x9", REJECTED, 0, nullptr},
    {"9x", REJECTED, 0, nullptr},
    {"99999999999999999999", REJECTED, 0, nullptr},
    {"18446744073709551625", REJECTED, 0, nullptr},
    {"", REJECTED, 0, nullptr},
    {"SIG", REJECTED, 0, nullptr},
    {"sig", REJECTED, 0, nullptr},
    {"KIL", REJECTED, 0, nullptr},
    {"KILLX", REJECTED, 0, nullptr},
    {"SIGSIGKILL", REJECTED, 0, nullptr},
    {"XYZKILL", REJECTED, 0, nullptr},
    {"SIXKILL", REJECTED, 0, nullptr},
    {"XIG9", REJECTED, 0, nullptr},
    {"kill9", REJECTED, 0, nullptr},
    {"kill ", REJECTED, 0, nullptr},
    {"k\xc3\xa4ll", REJECTED, 0, nullptr},
};

TEST(SignalFromOperand, Operands) {
  for (const OperandCase &c : operand_cases) {
    // Names the operand in any failure below, including those raised inside convert_operand.
    SCOPED_TRACE(std::string("operand \"") + c.operand + "\"");
    std::string name;
    int number = convert_operand(c.operand, &name);
    switch (c.base) {
      case NUMBER:
        EXPECT_EQ(number, c.value);
        break;
      case FROM_RTMIN:
        // The offset is added to the end reported at run time, so these rows hold for different
        // ranges.
        EXPECT_EQ(number, rtmin() + c.value);
        break;
      case FROM_RTMAX:
        EXPECT_EQ(number, rtmax() + c.value);
        break;
      case REJECTED:
        EXPECT_EQ(number, -1);
        break;
    }
    // A refused operand must leave the name empty, which convert_operand sees to by clearing it.
    EXPECT_EQ(name, c.name != nullptr ? c.name : "");
  }
}

// The ends of the real-time range and the numbers on either side of it,
// written for whatever range the C library reports.
TEST(SignalFromOperand, RealTimeRangeLimits) {
  // The distance between the ends is the largest offset that is still valid. For 34 to 64 it is
  // 30: RTMIN+30 is 64, and RTMIN+31 must be refused.
  int width = rtmax() - rtmin();
  ASSERT_GT(width, 1);
  struct {
    std::string operand;
    int number;
  } cases[] = {
      {std::to_string(rtmin()), rtmin()},
      {std::to_string(rtmax()), rtmax()},
      {std::to_string(rtmin() - 1), -1},
      {std::to_string(rtmax() + 1), -1},
      {"RTMIN+" + std::to_string(width), rtmax()},
      {"rtmax-" + std::to_string(width), rtmin()},
      {"RTMIN+" + std::to_string(width + 1), -1},
      {"RTMAX-" + std::to_string(width + 1), -1},
      {"SIG" + std::to_string(rtmin()), rtmin()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("operand \"" + c.operand + "\"");
    std::string name;
    EXPECT_EQ(convert_operand(c.operand.c_str(), &name), c.number);
    // The name written back depends on the number, not on the spelling typed: RTMIN plus the full
    // width comes back as plain RTMAX.
    EXPECT_EQ(name, c.number < 0 ? "" : realtime_name(c.number));
  }
  // Between the classic signals and the real-time range there are no names.
  for (int n = 32; n < rtmin(); ++n) {
    // With a range that starts at 34 this tries 32 and 33; with one that starts at 32 the loop has
    // nothing to do.
    std::string name;
    EXPECT_EQ(convert_operand(std::to_string(n).c_str(), &name), -1) << n;
  }
}

// Every real-time name, from either end, comes back to its number, and the
// name written for that number comes back to it too.
TEST(SignalNames, RealTimeNamesRoundTrip) {
  for (int offset = 0; offset <= rtmax() - rtmin(); ++offset) {
    // Each number in the range is reached twice, once from each end, so both spellings are tried
    // on both sides of the midpoint.
    for (bool from_top : {false, true}) {
      std::string written = from_top ? "RTMAX-" + std::to_string(offset)
                                     : "RTMIN+" + std::to_string(offset);
      int expected = from_top ? rtmax() - offset : rtmin() + offset;
      SCOPED_TRACE(written);
      // A value no signal has, so a call that reports success without storing a number is caught.
      int number = 12345;
      ASSERT_EQ(signal_number_from_name(written.c_str(), &number), 0);
      EXPECT_EQ(number, expected);

      NameBuffer buffer;
      ASSERT_EQ(signal_name_from_number(number, buffer.bytes), 0);
      // The spelling may change on the way: in a range of 34 to 64, RTMIN+20 is 54, which is
      // written as RTMAX-10.
      EXPECT_EQ(std::string(buffer.bytes), realtime_name(number));
      int again = 12345;
      ASSERT_EQ(signal_number_from_name(buffer.bytes, &again), 0);
      EXPECT_EQ(again, number);
    }
  }
}

TEST(SignalNames, EveryTableNumberNamesItsFirstRow) {
  for (size_t i = 0; i < SIGNAL_TABLE_ROWS; ++i) {
    const SignalNameEntry &row = signal_name_table[i];
    // Finds the first row with the same number. The search needs no bound because row i itself
    // matches at the latest. For a number with two names, such as 6 with IOT and ABRT, the first
    // row decides which one is written.
    size_t first = 0;
    while (signal_name_table[first].number != row.number) ++first;
    NameBuffer buffer;
    ASSERT_EQ(signal_name_from_number(row.number, buffer.bytes), 0);
    EXPECT_STREQ(buffer.bytes, signal_name_table[first].name) << row.name;
    // Differs from the -1 that a failed lookup stores, so an untouched number and a failed one
    // look different in the report.
    int number = -7;
    EXPECT_EQ(signal_number_from_name(row.name, &number), 0) << row.name;
    EXPECT_EQ(number, row.number) << row.name;
  }
}

TEST(SignalNames, CanonicalNamesOfSharedNumbers) {
  // The test above accepts whatever order the table has; this one fixes the result, so swapping
  // two rows that share a number is caught here. The plain numbers are those of Linux.
  struct {
    int number;
    const char *name;
  } cases[] = {{6, "ABRT"}, {17, "CHLD"},      {29, "POLL"},
               {0, "EXIT"}, {SIGKILL, "KILL"}, {SIGTERM, "TERM"}};
  for (const auto &c : cases) {
    NameBuffer buffer;
    ASSERT_EQ(signal_name_from_number(c.number, buffer.bytes), 0) << c.number;
    EXPECT_STREQ(buffer.bytes, c.name);
  }
}

TEST(SignalNames, NumbersWithoutNamesLeaveTheBufferAlone) {
  // Covers the gap below the real-time range, the number just past its top, one far beyond, and
  // the extremes of int, where a careless subtraction in a range check would overflow.
  for (int number : {-1, 32, rtmin() - 1, rtmax() + 1, 100, INT_MAX, INT_MIN}) {
    NameBuffer buffer;
    EXPECT_EQ(signal_name_from_number(number, buffer.bytes), -1) << number;
    EXPECT_TRUE(buffer.untouched()) << number;
  }
}

// The name-only converter does no case folding and strips no prefix; a
// number is bounded by 64 whether or not it has a name.
TEST(SignalNames, NumberFromName) {
  // A number of -1 marks a name that must be refused. "32" is accepted although it has no name,
  // "65" is over the bound, and "137" is not reduced to 9 as it is for an operand.
  struct {
    const char *name;
    int number;
  } cases[] = {
      {"KILL", 9},
      {"kill", -1},
      {"SIGKILL", -1},
      {"IOT", 6},
      {"EXIT", 0},
      {"0", 0},
      {"32", 32},
      {"64", 64},
      {"65", -1},
      {"009", 9},
      {"9 ", -1},
      {"137", -1},
      {"", -1},
      {"RTMIN ", -1},
      {"rtmin", -1},
      {"99999999999999999999", -1},
      {"RTMAX-0", rtmax()},
      {"RTMIN", rtmin()},
      {"RTMIN 2", rtmin() + 2},
      {"RTMIN-1", -1},
      {"RTMAX+1", -1},
      {"RTMIN+", -1},
      {"RTMAX-31x", -1},
  };
  for (const auto &c : cases) {
    int number = 12345;
    EXPECT_EQ(signal_number_from_name(c.name, &number), c.number < 0 ? -1 : 0)
        << '"' << c.name << '"';
    // On failure the converter stores -1 as well as returning it, so the starting 12345 must be
    // gone in either case.
    EXPECT_EQ(number, c.number) << '"' << c.name << '"';
  }
}

// The names bash's kill builtin gives every number up to the real-time
// maximum, read from one bash run.
std::map<int, std::string> names_from_bash() {
  // popen hands the command to sh, and the single quotes keep sh from expanding $n before bash
  // sees it. Where kill -l fails, the line holds only the number. The loop ends with the status of
  // its last printf, so such a failure does not spoil the exit status.
  std::string command =
      "bash -c 'for ((n = 0; n <= " + std::to_string(rtmax()) +
      "; n++)); do printf \"%d %s\\n\" $n \"$(kill -l $n 2>/dev/null)\"; "
      "done' 2>/dev/null";
  std::map<int, std::string> names;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  int number;
  char line[64];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char name[32];
    // Both fields must be read, which skips the numbers bash has no name for. The width 31 leaves
    // room for the terminator in name.
    if (std::sscanf(line, "%d %31s", &number, name) == 2) names[number] = name;
  }
  int status = pclose(pipe);
  // If bash is missing, sh exits with 127. Clearing the map then turns that, or a run cut short,
  // into the empty result the caller takes as a reason to skip.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) names.clear();
  return names;
}

// Works on ASCII letters by their distance of 32, 'K' (75) becoming 'k' (107), so the locale has
// no say in it.
std::string lower_case(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

TEST(SignalFromOperand, AcceptsTheNamesBashGives) {
  std::map<int, std::string> peer = names_from_bash();
  if (peer.empty()) GTEST_SKIP() << "bash is not installed";
  // Checks that the output was parsed as expected before relying on it; the next line shows that
  // the loop in bash got as far as its last number.
  ASSERT_EQ(peer[SIGKILL], "KILL");
  ASSERT_TRUE(peer.count(rtmax()));
  for (const auto &[number, name] : peer) {
    // Four spellings of each name: as given, with the SIG prefix, and both of these in lower case.
    for (const std::string &operand :
         {name, "SIG" + name, lower_case(name), lower_case("SIG" + name)}) {
      SCOPED_TRACE("bash names " + std::to_string(number) + " " + name +
                   ", operand \"" + operand + "\"");
      std::string written;
      // Only the number has to agree with bash. The name written may be another one for the same
      // signal, as IO is written back as POLL.
      EXPECT_EQ(convert_operand(operand.c_str(), &written), number);
      int again = -7;
      // The written name goes through the stricter converter, which folds no case and strips no
      // prefix, so it must already be in canonical form.
      EXPECT_EQ(signal_number_from_name(written.c_str(), &again), 0);
      EXPECT_EQ(again, number);
    }
  }
}

}  // namespace
