// Micro-benchmarks of the quoting engine and the operand parsers.  memcpy of
// the same bytes is the ceiling the engine is measured against: no rendering
// can be faster than copying its input once.
#include <benchmark/benchmark.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "duration.h"
#include "quote.h"
#include "signal_names.h"
#include "usage.h"

// The duration parser ends a bad operand through the program's usage exit;
// every operand below is good, so reaching this is a broken benchmark.
void show_usage(int) {
  abort();
}

namespace {

constexpr size_t SHORT_TEXT = 0;
constexpr size_t LARGE_TEXT = 1 << 20;

// A short operand as diagnostics see them, or 1 MiB of mixed text: mostly
// printable ASCII with spaces, quotes, a control byte and, in UTF-8 terms,
// a two-byte and a three-byte character per line.
std::string sample_text(size_t size) {
  if (size == SHORT_TEXT) return "my file's name.txt";
  const std::string line =
      "Grüße aus \"Köln\" — it's a\tline with $dollar and \\back\x01slash\n";
  std::string text;
  while (text.size() < size) text += line;
  text.resize(size);
  return text;
}

struct LocaleCase {
  const char *name;
};
constexpr LocaleCase LOCALES[] = {{"C"}, {"C.UTF-8"}};
constexpr QuotingStyle STYLES[] = {QS_LOCALE, QS_SHELL_ESCAPE, QS_C};

void set_locale_or_skip(benchmark::State &state, const char *name) {
  if (!setlocale(LC_ALL, name)) state.SkipWithError("locale not available");
}

// range(0): text size (0 for the short operand); range(1): locale index;
// range(2): style index.
void BM_quote_engine(benchmark::State &state) {
  const LocaleCase &loc = LOCALES[state.range(1)];
  set_locale_or_skip(state, loc.name);
  QuotingStyle style = STYLES[state.range(2)];
  std::string text = sample_text(static_cast<size_t>(state.range(0)));
  size_t need = quote_into_buffer(nullptr, 0, text.data(), text.size(), style,
                                  0, nullptr, nullptr, nullptr);
  std::vector<char> out(need + 1);
  for (auto _ : state) {
    size_t n =
        quote_into_buffer(out.data(), out.size(), text.data(), text.size(),
                          style, 0, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(loc.name) + " " + style_name_table[style]);
  setlocale(LC_ALL, "C");
}

void quote_engine_args(benchmark::internal::Benchmark *b) {
  for (int64_t size : {int64_t{SHORT_TEXT}, int64_t{LARGE_TEXT}})
    for (int64_t loc = 0; loc < 2; ++loc)
      for (int64_t style = 0; style < 3; ++style) b->Args({size, loc, style});
}
BENCHMARK(BM_quote_engine)->Apply(quote_engine_args);

void BM_memcpy_ceiling(benchmark::State &state) {
  std::string text = sample_text(static_cast<size_t>(state.range(0)));
  std::vector<char> out(text.size() + 1);
  for (auto _ : state) {
    memcpy(out.data(), text.data(), text.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_memcpy_ceiling)->Arg(SHORT_TEXT)->Arg(LARGE_TEXT);

// The slot cache front end as diagnostics use it (allocation reuse included).
void BM_quote_for_message(benchmark::State &state) {
  set_locale_or_skip(state, LOCALES[state.range(0)].name);
  const char *operand = "no-such-command";
  for (auto _ : state) benchmark::DoNotOptimize(quote_for_message(operand));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(LOCALES[state.range(0)].name);
  setlocale(LC_ALL, "C");
}
BENCHMARK(BM_quote_for_message)->Arg(0)->Arg(1);

constexpr const char *DURATIONS[] = {"5",    "0.5", "1.5m",  "2h",
                                     "1e3s", "inf", "0.001", "365d"};

void BM_duration_from_text(benchmark::State &state) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(duration_from_text(DURATIONS[i]));
    i = (i + 1) % std::size(DURATIONS);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_duration_from_text);

constexpr const char *SIGNAL_OPERANDS[] = {
    "TERM", "kill", "SIGHUP", "9", "RTMIN+3", "rtmax-1", "usr1", "137"};

void BM_signal_from_operand(benchmark::State &state) {
  char name[SIGNAL_NAME_BUFFER_SIZE];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(signal_from_operand(SIGNAL_OPERANDS[i], name));
    i = (i + 1) % std::size(SIGNAL_OPERANDS);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_signal_from_operand);

void BM_signal_name_from_number(benchmark::State &state) {
  char name[SIGNAL_NAME_BUFFER_SIZE];
  int sig = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(signal_name_from_number(sig, name));
    sig = sig % SIGRTMAX + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_signal_name_from_number);

}  // namespace

BENCHMARK_MAIN();
