// Signal operands: every accepted operand gives a number whose written name
// converts back to it, letter case never matters, failures write nothing,
// and every number that has a name round-trips.  The first four input bytes
// also serve as a signal number.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "name_buffer.h"
#include "signal_names.h"

static void check(bool property) {
  if (!property) abort();
}

// Under libFuzzer the rejection diagnostics would flood the log, so the
// C library's stderr stream, which error() writes to, goes to /dev/null.
// libFuzzer and the sanitizers keep reporting: they captured the stream
// earlier or write to the descriptor.  The corpus replay shows them.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *sink = std::fopen("/dev/null", "w")) stderr = sink;
  return 0;
}

// A name written for number comes back to number.
static void check_named(int number, const NameBuffer &buffer) {
  check(buffer.terminated());
  int again = -7;
  check(signal_number_from_name(buffer.bytes, &again) == 0);
  check(again == number);
}

static void check_number(int number) {
  NameBuffer buffer;
  if (signal_name_from_number(number, buffer.bytes) == 0)
    check_named(number, buffer);
  else
    check(buffer.untouched());
}

static int from_operand(const std::string &operand) {
  NameBuffer buffer;
  int number = signal_from_operand(operand.c_str(), buffer.bytes);
  if (number < 0) {
    check(number == -1);
    check(buffer.untouched());
  } else {
    check_named(number, buffer);
    NameBuffer canonical;
    check(signal_name_from_number(number, canonical.bytes) == 0);
    check(std::strcmp(canonical.bytes, buffer.bytes) == 0);
  }
  return number;
}

static std::string with_case(std::string text, bool upper) {
  for (char &c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string operand(reinterpret_cast<const char *>(data), size);
  operand.resize(std::strlen(operand.c_str()));

  int number = from_operand(operand);
  check(from_operand(with_case(operand, true)) == number);
  check(from_operand(with_case(operand, false)) == number);

  int by_name = 12345;
  int status = signal_number_from_name(operand.c_str(), &by_name);
  check(status == 0 || status == -1);
  check(status == 0 ? by_name >= 0 : by_name == -1);
  if (status == 0) check_number(by_name);

  if (size >= 4) {
    int32_t raw;
    std::memcpy(&raw, data, sizeof raw);
    check_number(raw);
  }
  return 0;
}
