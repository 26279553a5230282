// Checked allocation: the growth tables, the zero-size rules and the fatal
// path, which is shown with requests the real allocator refuses.
#include "alloc.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Under AddressSanitizer an impossible request must come back as null, as it
// does from the C library, instead of ending the process in the sanitizer.
// The sanitizer still warns about it, so the expected diagnostic is matched
// as the last line of standard error.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

// A block of the given size whose bytes are 0, 1, 2, ... so that a move by
// realloc can be checked for lost contents.
void *patterned_block(size_t bytes) {
  auto *p = static_cast<unsigned char *>(malloc(bytes == 0 ? 1 : bytes));
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(i);
  return p;
}

bool keeps_pattern(const void *block, size_t bytes) {
  const auto *p = static_cast<const unsigned char *>(block);
  for (size_t i = 0; i < bytes; ++i)
    if (p[i] != static_cast<unsigned char>(i)) return false;
  return true;
}

struct GrowArrayCase {
  const char *name;
  bool has_block;
  ptrdiff_t count;
  ptrdiff_t min_growth;
  ptrdiff_t max_count;
  ptrdiff_t size;
  ptrdiff_t want_count;
};

constexpr GrowArrayCase grow_array_cases[] = {
    {"NullFromZero", false, 0, 1, -1, 8, 8},
    {"NullFromOneWithMaximum", false, 1, 1, 2147483647, 8, 8},
    {"SmallBlockReachesMinimum", true, 2, 1, -1, 8, 8},
    {"GrowsByHalf", true, 8, 1, -1, 8, 12},
    {"MinimumStepWins", true, 8, 10, -1, 8, 18},
    {"ThreeByteElements", false, 0, 0, -1, 3, 21},
    {"ElementLargerThanHalfMinimum", false, 0, 1, -1, 48, 1},
    {"MaximumCapsHalfGrowth", true, 10, 1, 13, 8, 13},
    {"MaximumBelowMinimumBlockWins", false, 0, 1, 3, 8, 3},
    {"MaximumBelowMinimumBlockWithBlock", true, 1, 1, 2, 4, 2},
    {"ElementAboveMinimumGetsMinStep", true, 0, 2, -1, 100, 2},
    {"ByteSizeOverflowCapsCount", false, 200000000, 1, -1, 8,
     GROW_ARRAY_LIMIT / 8},
    {"CountOverflowGivesLimit", false, 2000000000, 1, -1, 1, GROW_ARRAY_LIMIT},
};

void PrintTo(const GrowArrayCase &c, std::ostream *os) {
  *os << c.name;
}

class GrowArrayTest : public ::testing::TestWithParam<GrowArrayCase> {};

TEST_P(GrowArrayTest, FollowsTable) {
  const GrowArrayCase &c = GetParam();
  size_t old_bytes = c.has_block ? static_cast<size_t>(c.count * c.size) : 0;
  void *p = c.has_block ? patterned_block(old_bytes) : nullptr;
  ptrdiff_t n = c.count;
  void *r = grow_array_or_die(p, &n, c.min_growth, c.max_count, c.size);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(n, c.want_count);
  EXPECT_GE(malloc_usable_size(r), static_cast<size_t>(n * c.size));
  EXPECT_TRUE(keeps_pattern(r, old_bytes));
  free(r);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GrowArrayTest, ::testing::ValuesIn(grow_array_cases),
    [](const ::testing::TestParamInfo<GrowArrayCase> &case_info) {
      return std::string(case_info.param.name);
    });

TEST(GrowArray, ZeroByteRequestReleasesBlock) {
  // Elements above 64 bytes, no old elements and no minimum step: the new
  // byte size is 0, realloc frees the block and null comes back.
  void *p = malloc(16);
  ptrdiff_t n = 0;
  EXPECT_EQ(grow_array_or_die(p, &n, 0, -1, 100), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(GrowArray, RepeatedGrowthKeepsContents) {
  ptrdiff_t n = 0;
  long *v = nullptr;
  ptrdiff_t filled = 0;
  for (int round = 0; round < 12; ++round) {
    ptrdiff_t before = n;
    v = static_cast<long *>(grow_array_or_die(v, &n, 1, -1, sizeof(long)));
    ASSERT_GT(n, before);
    for (ptrdiff_t i = 0; i < filled; ++i) ASSERT_EQ(v[i], i * 7);
    for (; filled < n; ++filled) v[filled] = filled * 7;
  }
  free(v);
}

struct GrowVectorCase {
  bool has_block;
  size_t count;
  size_t size;
  size_t want_count;
};

constexpr GrowVectorCase grow_vector_cases[] = {
    {false, 0, 1, 64}, {false, 0, 3, 21}, {false, 0, 8, 8},   {false, 0, 48, 1},
    {false, 0, 64, 1}, {false, 0, 65, 1}, {false, 0, 100, 1}, {false, 5, 8, 5},
    {true, 10, 8, 16}, {true, 0, 8, 1},   {true, 1, 4, 2},
};

void PrintTo(const GrowVectorCase &c, std::ostream *os) {
  *os << (c.has_block ? "block" : "null") << " count " << c.count << " size "
      << c.size;
}

class GrowVectorTest : public ::testing::TestWithParam<GrowVectorCase> {};

TEST_P(GrowVectorTest, FollowsTable) {
  const GrowVectorCase &c = GetParam();
  size_t old_bytes = c.has_block ? c.count * c.size : 0;
  void *p = c.has_block ? patterned_block(old_bytes) : nullptr;
  size_t n = c.count;
  void *r = grow_vector_or_die(p, &n, c.size);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(n, c.want_count);
  EXPECT_GE(malloc_usable_size(r), n * c.size);
  EXPECT_TRUE(keeps_pattern(r, old_bytes));
  free(r);
}

INSTANTIATE_TEST_SUITE_P(Table, GrowVectorTest,
                         ::testing::ValuesIn(grow_vector_cases));

TEST(GrowVector, ZeroElementSizeReleasesBlock) {
  void *p = malloc(16);
  size_t n = 4;
  EXPECT_EQ(grow_vector_or_die(p, &n, 0), nullptr);
  EXPECT_EQ(n, 7u);
}

struct GrowBufferCase {
  bool has_block;
  size_t size;
  size_t want_size;
};

constexpr GrowBufferCase grow_buffer_cases[] = {
    {false, 0, 64}, {false, 10, 10}, {true, 64, 97}, {true, 0, 1}, {true, 1, 2},
};

void PrintTo(const GrowBufferCase &c, std::ostream *os) {
  *os << (c.has_block ? "block" : "null") << " size " << c.size;
}

class GrowBufferTest : public ::testing::TestWithParam<GrowBufferCase> {};

TEST_P(GrowBufferTest, FollowsTable) {
  const GrowBufferCase &c = GetParam();
  size_t old_bytes = c.has_block ? c.size : 0;
  void *p = c.has_block ? patterned_block(old_bytes) : nullptr;
  size_t n = c.size;
  void *r = grow_buffer_or_die(p, &n);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(n, c.want_size);
  EXPECT_GE(malloc_usable_size(r), n);
  EXPECT_TRUE(keeps_pattern(r, old_bytes));
  free(r);
}

INSTANTIATE_TEST_SUITE_P(Table, GrowBufferTest,
                         ::testing::ValuesIn(grow_buffer_cases));

// Zero sizes: the plain operations release a non-null block and give null;
// the nonnull variants ask for one byte instead and always give a block.
TEST(ZeroSize, ResizeToZeroReleasesBlock) {
  EXPECT_EQ(resize_or_die(malloc(8), 0), nullptr);
  EXPECT_EQ(resize_array_or_die(malloc(8), 0, 8), nullptr);
  EXPECT_EQ(resize_array_or_die(malloc(8), 8, 0), nullptr);
}

TEST(ZeroSize, NullBlockGetsWhatTheLibraryGives) {
  // glibc gives a unique minimal block for a zero-size request.
  void *blocks[] = {alloc_or_die(0),
                    alloc_zeroed_or_die(0),
                    alloc_zeroed_array_or_die(0, 8),
                    alloc_array_or_die(0, 8),
                    resize_or_die(nullptr, 0),
                    resize_array_or_die(nullptr, 0, 8),
                    dup_bytes_or_die("", 0)};
  for (void *b : blocks) {
    EXPECT_NE(b, nullptr);
    free(b);
  }
}

TEST(ZeroSize, NonnullVariantsNeverGiveNull) {
  void *blocks[] = {
      alloc_array_nonnull_or_die(0, 8),
      alloc_array_nonnull_or_die(8, 0),
      resize_nonnull_or_die(malloc(8), 0),
      resize_nonnull_or_die(nullptr, 0),
      resize_array_nonnull_or_die(malloc(8), 0, 8),
      resize_array_nonnull_or_die(malloc(8), 8, 0),
  };
  for (void *b : blocks) {
    ASSERT_NE(b, nullptr);
    EXPECT_GE(malloc_usable_size(b), 1u);
    static_cast<char *>(b)[0] = 'x';
    free(b);
  }
}

TEST(Alloc, ZeroedVariantsZeroTheBlock) {
  unsigned char *a = static_cast<unsigned char *>(alloc_zeroed_or_die(300));
  unsigned char *b =
      static_cast<unsigned char *>(alloc_zeroed_array_or_die(30, 10));
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(a[i], 0) << i;
    ASSERT_EQ(b[i], 0) << i;
  }
  free(a);
  free(b);
}

TEST(Alloc, ResizeKeepsContents) {
  void *p = patterned_block(40);
  p = resize_or_die(p, 4000);
  EXPECT_TRUE(keeps_pattern(p, 40));
  p = resize_array_or_die(p, 10, 2);
  EXPECT_TRUE(keeps_pattern(p, 20));
  free(p);
}

TEST(Duplicate, CopiesAreFreshAndExact) {
  const char bytes[] = {'a', '\0', 'b', '\xff'};
  char *copy = static_cast<char *>(dup_bytes_or_die(bytes, sizeof bytes));
  EXPECT_NE(copy, bytes);
  EXPECT_EQ(memcmp(copy, bytes, sizeof bytes), 0);
  free(copy);

  char *terminated =
      static_cast<char *>(dup_bytes_terminated_or_die("abcdef", 3));
  EXPECT_GE(malloc_usable_size(terminated), 4u);
  EXPECT_STREQ(terminated, "abc");
  EXPECT_EQ(terminated[3], '\0');
  free(terminated);

  const char empty[] = "";
  char *e = dup_string_or_die(empty);
  EXPECT_NE(e, empty);
  EXPECT_EQ(e[0], '\0');
  free(e);

  char *s = dup_string_or_die("runcap -k 5");
  EXPECT_STREQ(s, "runcap -k 5");
  free(s);
}

// Sizes the allocator refuses, hidden from the compiler's size warnings.
volatile size_t huge_size = SIZE_MAX / 2;

// Blocks handed to a request that dies stay reachable from here, so that a
// leak check at exit in the dying child does not change its status.
void *held_block;
void *held(size_t bytes) {
  return held_block = malloc(bytes);
}

void exit_handler() {
  fputs("exit handler ran\n", stderr);
}

// The fatal path: one line "<program>: memory exhausted", then exit with
// failure_exit_status, so exit handlers (the output check) still run.
TEST(DieOutOfMemoryDeathTest, RefusedRequestExitsWithFailureStatus) {
  EXPECT_EXIT(
      {
        failure_exit_status = 125;
        atexit(exit_handler);
        alloc_or_die(huge_size);
      },
      ::testing::ExitedWithCode(125),
      "(^|\n)[^\n]*: memory exhausted\nexit handler ran\n$");
}

TEST(DieOutOfMemoryDeathTest, DefaultStatusIsOne) {
  EXPECT_EXIT(alloc_or_die(huge_size), ::testing::ExitedWithCode(1),
              ": memory exhausted\n");
}

TEST(DieOutOfMemoryDeathTest, ZeroStatusAborts) {
  EXPECT_EXIT(
      {
        failure_exit_status = 0;
        die_out_of_memory();
      },
      ::testing::KilledBySignal(SIGABRT), ": memory exhausted\n");
}

struct FatalCase {
  const char *name;
  void (*request)();
};

// Each request cannot be met: refused by the allocator, a size computation
// that overflows, or growth past the maximum count.
const FatalCase fatal_cases[] = {
    {"Malloc", [] { alloc_or_die(huge_size); }},
    {"Calloc", [] { alloc_zeroed_or_die(huge_size); }},
    {"CallocProductOverflows", [] { alloc_zeroed_array_or_die(huge_size, 4); }},
    {"ArrayProductOverflows", [] { alloc_array_or_die(huge_size, 4); }},
    {"NonnullArrayProductOverflows",
     [] { alloc_array_nonnull_or_die(4, huge_size); }},
    {"Realloc", [] { resize_or_die(held(8), huge_size); }},
    {"ResizeArrayProductOverflows",
     [] { resize_array_or_die(held(8), huge_size, 3); }},
    {"DupBytes", [] { dup_bytes_or_die("x", huge_size); }},
    // n + 1 does not fit: dies before touching the source.
    {"DupTerminatedSizeWraps",
     [] { dup_bytes_terminated_or_die("x", SIZE_MAX); }},
    {"GrowBufferSumOverflows",
     [] {
       size_t n = SIZE_MAX - 1;
       grow_buffer_or_die(held(8), &n);
     }},
    {"GrowBufferRefused",
     [] {
       size_t n = huge_size;
       grow_buffer_or_die(nullptr, &n);
     }},
    {"GrowVectorSumOverflows",
     [] {
       size_t n = SIZE_MAX - 1;
       grow_vector_or_die(held(8), &n, 1);
     }},
    {"GrowVectorProductOverflows",
     [] {
       size_t n = huge_size;
       grow_vector_or_die(held(8), &n, 8);
     }},
    {"GrowArrayPastMaximum",
     [] {
       ptrdiff_t n = 10;
       grow_array_or_die(held(80), &n, 1, 10, 8);
     }},
    {"GrowArrayMinimumStepPastLimit",
     [] {
       ptrdiff_t n = 10;
       grow_array_or_die(nullptr, &n, GROW_ARRAY_LIMIT, -1, 1);
     }},
    {"GrowArrayMinimumStepBytesPastLimit",
     [] {
       ptrdiff_t n = 2000000000;
       grow_array_or_die(nullptr, &n, 1, -1, 8);
     }},
};

void PrintTo(const FatalCase &c, std::ostream *os) {
  *os << c.name;
}

class FatalRequestDeathTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalRequestDeathTest, DiesWithMemoryExhausted) {
  EXPECT_EXIT(
      {
        failure_exit_status = 125;
        GetParam().request();
      },
      ::testing::ExitedWithCode(125), "(^|\n)[^\n]*: memory exhausted\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FatalRequestDeathTest, ::testing::ValuesIn(fatal_cases),
    [](const ::testing::TestParamInfo<FatalCase> &case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
