// Quoting options, the slot cache and the front ends: which slot and record
// each front end uses, how slots and their buffers grow, errno, and the
// contract violations that abort.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "quote.h"
#include "test_locale.h"

// The contract violations end the process through abort, not any other way.
#define EXPECT_ABORT(statement) \
  EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGABRT), "")

namespace {

using namespace std::literals;

// Every test starts from the cache's starting state and the untouched
// default options, and leaves them so.
class QuoteSlotsTest : public LocaleTest {
 protected:
  // The "C" locale fixes the marks as ASCII apostrophes, which the expected strings here rely on.
  // A test that wants another locale asks for it in its own body, after this has run.
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    reset();
  }
  void TearDown() override {
    reset();
    LocaleTest::TearDown();
  }
  // Releasing the slots hands slot 0 back to the static buffer, so a result pointer kept from
  // before a reset must not be used after it. The zeroed record reads as the literal style with no
  // flags and no extra characters.
  static void reset() {
    release_quote_slots();
    memset(&default_quote_options, 0, sizeof default_quote_options);
  }
};

TEST_F(QuoteSlotsTest, MessageQuotingUsesTheStaticBuffer) {
  char *result = quote_for_message("hello");
  EXPECT_STREQ(result, "'hello'");
  // Comparing the pointers shows that a short result needs no buffer other than the static one.
  EXPECT_EQ(result, static_slot_buffer);
}

TEST_F(QuoteSlotsTest, MessageQuotingInAUtf8Locale) {
  REQUIRE_LOCALE("C.UTF-8");
  char *result = quote_for_message("hello");
  // Each curly mark takes three bytes in UTF-8, so this result is 5 + 6 = 11 bytes plus the
  // terminator, still well inside the static buffer.
  EXPECT_STREQ(result, "‘hello’");
  EXPECT_EQ(result, static_slot_buffer);
}

TEST_F(QuoteSlotsTest, SlotZeroKeepsTheStaticBufferUpTo255Bytes) {
  // 253 letters, two marks and the terminator make exactly 256, the capacity of the static buffer,
  // so this is the longest text that stays there.
  std::string fits(253, 'x');  // 255 bytes with the marks
  char *result = quote_for_message(fits.c_str());
  EXPECT_EQ(result, static_slot_buffer);
  // One side is a std::string, so this compares the characters, while the check above compares
  // addresses.
  EXPECT_EQ(result, "'" + fits + "'");
  EXPECT_EQ(quote_slots[0].capacity, 256u);

  // One more letter needs 254 + 2 + 1 = 257 bytes. The new capacity is that exact need, with
  // nothing added for later growth.
  std::string one_more(254, 'x');
  result = quote_for_message(one_more.c_str());
  EXPECT_NE(result, static_slot_buffer);
  EXPECT_EQ(result, "'" + one_more + "'");
  EXPECT_EQ(quote_slots[0].capacity, 257u);
}

TEST_F(QuoteSlotsTest, GrownBufferIsReused) {
  std::string letters(300, 'a');
  char *big = quote_for_message(letters.c_str());
  EXPECT_NE(big, static_slot_buffer);
  EXPECT_EQ(big, "'" + letters + "'");
  // 300 letters, two marks and the terminator.
  EXPECT_EQ(quote_slots[0].capacity, 303u);
  EXPECT_EQ(quote_slots[0].buffer, big);

  // A slot's buffer does not shrink: the four bytes of 'hi' go into the 303-byte buffer. The call
  // overwrites the earlier result, so the text behind big is gone from here on.
  char *small = quote_for_message("hi");
  EXPECT_EQ(small, big);
  EXPECT_STREQ(small, "'hi'");
  EXPECT_EQ(quote_slots[0].capacity, 303u);
}

TEST_F(QuoteSlotsTest, SlotVectorGrowsByHalfOrToTheSlot) {
  // The growth rule asks for at least 64 bytes, so the counts depend on the
  // size of one record.
  struct {
    // A new count is the old one plus half, raised to 64 bytes' worth of records if smaller, then
    // to slot + 1 if that is still too few. With 16-byte records, slot 5 finds 1 record: 64 bytes
    // give 4, too few, so 6. Slot 9 then gets 6 + 3 = 9, too few, so 10. With 8-byte records the
    // same steps give 8, then 8 + 4 = 12. Slot 20 outruns the half in both columns, and slot 3
    // already exists, so nothing grows.
    int slot;
    int count_8_byte_records, count_16_byte_records;
  } const steps[] = {{5, 8, 6}, {9, 12, 10}, {20, 21, 21}, {3, 21, 21}};
  // The table has a column for these two record sizes only; any other size must stop the build
  // instead of being checked against the wrong column.
  static_assert(sizeof(QuoteSlot) == 8 || sizeof(QuoteSlot) == 16);
  EXPECT_EQ(quote_slot_count, 1);
  for (auto step : steps) {
    int old_count = quote_slot_count;
    std::string text = "slot " + std::to_string(step.slot);
    char *result = quote_slot(step.slot, text.c_str());
    EXPECT_EQ(result, text);
    EXPECT_EQ(quote_slot_count, sizeof(QuoteSlot) == 8
                                    ? step.count_8_byte_records
                                    : step.count_16_byte_records)
        << "slot " << step.slot;
    EXPECT_EQ(quote_slots[step.slot].buffer, result);
    // Records added by growth must start empty, since a stale capacity or pointer would be taken
    // for a usable buffer. The slot just filled is skipped, and when the count did not change the
    // loop has nothing to visit.
    for (int i = old_count; i < quote_slot_count; ++i) {
      if (i == step.slot) continue;
      EXPECT_EQ(quote_slots[i].capacity, 0u) << i;
      EXPECT_EQ(quote_slots[i].buffer, nullptr) << i;
    }
  }
  // Slot 0 moved into the vector with its static buffer, and every slot
  // still holds its own result.
  EXPECT_EQ(quote_slots[0].buffer, static_slot_buffer);
  EXPECT_EQ(quote_slots[0].capacity, 256u);
  // Growing the vector may move the records but must keep the buffers they point to, so texts
  // written before later growth are still readable.
  EXPECT_STREQ(quote_slots[5].buffer, "slot 5");
  EXPECT_STREQ(quote_slots[9].buffer, "slot 9");
  EXPECT_STREQ(quote_slots[20].buffer, "slot 20");
}

TEST_F(QuoteSlotsTest, ReleaseReturnsToTheStart) {
  std::string letters(300, 'a');
  // Slot 0 leaves the static buffer first and the vector grows second, so the release has both to
  // undo.
  quote_for_message(letters.c_str());
  quote_slot(7, "x");
  release_quote_slots();
  EXPECT_EQ(quote_slot_count, 1);
  EXPECT_EQ(quote_slots[0].buffer, static_slot_buffer);
  EXPECT_EQ(quote_slots[0].capacity, 256u);
  EXPECT_EQ(quote_for_message("a"), static_slot_buffer);

  // Slot 0 grown before the vector ever was.
  quote_for_message(letters.c_str());
  // Here the vector still has its single starting record, so the release has only slot 0's grown
  // buffer to undo.
  release_quote_slots();
  EXPECT_EQ(quote_slots[0].buffer, static_slot_buffer);
  EXPECT_EQ(quote_slots[0].capacity, 256u);
}

TEST_F(QuoteSlotsTest, ErrnoIsUnchanged) {
  // Long enough to outgrow both the 256-byte static buffer and the small buffer that slot 40 gets
  // from "x".
  std::string long_text(1000, 'z');
  // The order of the entries matters: slot 40 must exist with a small buffer before the long text
  // can force it to be reallocated.
  struct {
    const char *name;
    std::function<void()> call;
  } const calls[] = {
      {"short", [] { quote_for_message("it's"); }},
      {"reallocating slot 0", [&] { quote_for_message(long_text.c_str()); }},
      {"growing the vector", [] { quote_slot(40, "x"); }},
      {"reallocating slot 40", [&] { quote_slot(40, long_text.c_str()); }},
      {"alloc",
       [] { free(quote_with_options_alloc("a", 1, nullptr, nullptr)); }},
      {"copy", [] { free(copy_quote_options(&message_quote_options)); }},
  };
  // Starting from 0 catches a call that leaves an error behind, and the nonzero values catch one
  // that clears or replaces errno.
  for (int value : {0, ENOENT, EILSEQ, 9999}) {
    for (const auto &c : calls) {
      errno = value;
      c.call();
      EXPECT_EQ(errno, value) << c.name;
    }
    // Without this the buffers would already be large enough in the next round, and the
    // reallocating paths would be tested for the first errno value only.
    release_quote_slots();
  }
}

TEST_F(QuoteSlotsTest, ColonFrontEndFollowsTheDefaultStyle) {
  // With the zeroed default the style is literal, so the colon stays bare and the NUL in the next
  // call is dropped.
  EXPECT_STREQ(quote_with_colon("a: b"), "a: b");
  EXPECT_STREQ(quote_with_colon_len("a:\0b", 4), "a:b");
  // A null record changes the default itself, and the front end reads it anew at the next call,
  // which now escapes the colon. The length 2 in the last check ends the text right after its
  // colon.
  quote_options_set_style(nullptr, QS_C);
  EXPECT_STREQ(quote_with_colon("a: b"), "\"a\\: b\"");
  EXPECT_STREQ(quote_with_colon_len("x:y", 2), "\"x\\:\"");
}

TEST_F(QuoteSlotsTest, SetCharReturnsThePreviousBit) {
  QuoteOptions o = {};
  // Only the lowest bit of the argument counts: 2 and -2 clear the character, 1 and 3 set it. So
  // 'a' set and then given 2 returns 1, and the following 0 returns 0 because the bit is already
  // clear.
  struct {
    char c;
    int on;
    int previous;
  } const steps[] = {
      {'a', 1, 0}, {'a', 1, 1},    {'a', 2, 1},  {'a', 0, 0},     {'a', 3, 0},
      {'a', 0, 1}, {'\xff', 1, 0}, {'\0', 1, 0}, {'\xff', -2, 1},
  };
  for (auto s : steps)
    EXPECT_EQ(quote_options_set_char(&o, s.c, s.on), s.previous)
        << int(static_cast<unsigned char>(s.c)) << " on " << s.on;
  // Left set: the NUL only (bit 0 of word 0).
  EXPECT_EQ(o.extra_chars[0], 1u);
  for (int w = 1; w < 8; ++w) EXPECT_EQ(o.extra_chars[w], 0u) << w;
  // The character must be taken as unsigned: 0xff is 255, which is word 255 / 32 = 7, bit 31. A
  // negative index would land outside the array.
  EXPECT_EQ(quote_options_set_char(&o, '\xff', 1), 0);
  EXPECT_EQ(o.extra_chars[7], 0x80000000u);
  EXPECT_EQ(quote_options_set_char(&o, ':', 1), 0);
  // ':' is 58, so it falls in word 1 at bit 58 - 32 = 26.
  EXPECT_EQ(o.extra_chars[1], 1u << (':' - 32));
}

TEST_F(QuoteSlotsTest, OptionSettersAndTheDefaultRecord) {
  QuoteOptions o = {};
  EXPECT_EQ(quote_options_set_flags(&o, QF_OMIT_QUOTES), 0);
  // The setter returns the flags that were there before the call, here the ones left by the line
  // above.
  EXPECT_EQ(quote_options_set_flags(&o, QF_DROP_NUL), QF_OMIT_QUOTES);
  quote_options_set_style(&o, QS_ESCAPE);
  EXPECT_EQ(quote_options_style(&o), QS_ESCAPE);
  // Setting marks also switches the style, so the QS_ESCAPE chosen just before is replaced by
  // QS_CUSTOM.
  quote_options_set_marks(&o, "<", ">");
  EXPECT_EQ(o.style, QS_CUSTOM);
  EXPECT_STREQ(o.opening_mark, "<");
  EXPECT_STREQ(o.closing_mark, ">");

  // A null record is the process-wide default.
  EXPECT_EQ(quote_options_style(nullptr), QS_LITERAL);
  EXPECT_EQ(quote_options_set_flags(nullptr, QF_OMIT_QUOTES), 0);
  EXPECT_EQ(default_quote_options.flags, QF_OMIT_QUOTES);
  EXPECT_EQ(quote_options_set_char(nullptr, 'q', 1), 0);
  quote_options_set_style(nullptr, QS_SHELL_ALWAYS);
  // Now shell-always with the flag, which is the shell style; the set makes
  // it quote, and the quoted run goes without the set.
  EXPECT_STREQ(quote_default("aq"), "'aq'");
  EXPECT_STREQ(quote_default("ab"), "ab");
}

TEST_F(QuoteSlotsTest, CopyIsAByteCopy) {
  QuoteOptions o = {};
  // The marks are held as pointers, so a byte copy shares the strings with the original; whoever
  // uses the copy must keep them alive.
  quote_options_set_marks(&o, "[", "]");
  quote_options_set_char(&o, '!', 1);
  o.flags = QF_BREAK_TRIGRAPHS;
  QuoteOptions *copy = copy_quote_options(&o);
  EXPECT_NE(copy, &o);
  EXPECT_EQ(memcmp(copy, &o, sizeof o), 0);
  free(copy);

  // Moves the default away from all zeros first, so a merely zeroed copy would not pass.
  quote_options_set_style(nullptr, QS_ESCAPE);
  copy = copy_quote_options(nullptr);
  EXPECT_EQ(memcmp(copy, &default_quote_options, sizeof *copy), 0);
  free(copy);
}

TEST_F(QuoteSlotsTest, AllocDropsNulsOnlyWithoutALength) {
  QuoteOptions literal = {};
  const std::string_view text = "a\0b\0"sv;

  // With no place to report a length, the caller can only read up to the first NUL, so the NULs in
  // the text are left out and "ab" comes back whole.
  char *dropped =
      quote_with_options_alloc(text.data(), text.size(), nullptr, &literal);
  EXPECT_STREQ(dropped, "ab");
  free(dropped);

  size_t length = 0;
  char *kept =
      quote_with_options_alloc(text.data(), text.size(), &length, &literal);
  EXPECT_EQ(length, 4u);
  // The reported length leaves out the terminator, so reading one byte more takes in the text's
  // own last NUL and the terminator after it.
  EXPECT_EQ(std::string_view(kept, length + 1), "a\0b\0\0"sv);
  free(kept);

  char *dup = quote_with_options_dup(text.data(), text.size(), &literal);
  EXPECT_STREQ(dup, "ab");
  free(dup);

  // An escaping style shows the NULs either way.
  QuoteOptions c = {};
  c.style = QS_C;
  char *escaped =
      quote_with_options_alloc(text.data(), text.size(), nullptr, &c);
  EXPECT_STREQ(escaped, "\"a\\0b\\0\"");
  free(escaped);

  char buffer[16];
  // The return value counts two quotes, two letters and two \0 pairs, 8 in all, without the
  // terminator.
  EXPECT_EQ(quote_with_options_into(buffer, sizeof buffer, text.data(),
                                    text.size(), &c),
            8u);
  EXPECT_STREQ(buffer, "\"a\\0b\\0\"");
}

// Each front end: the slot it fills, what it renders, and the record it
// uses (default literal, the style alone, the colon, custom marks, or the
// message record).
TEST_F(QuoteSlotsTest, FrontEndsUseTheirSlotAndRecord) {
  using F = std::function<char *()>;
  // Some rows show more than a slot. A length cuts the text, as in "a>b" with 2, which gives
  // <a\>>. With QS_C_MAYBE the colon makes the text need quotes, but inside them it is written
  // bare, unlike in QS_ESCAPE, where it becomes \:.
  struct {
    const char *name;
    F call;
    int slot;
    const char *expected;
  } const cases[] = {
      {"quote_slot", [] { return quote_slot(3, "a b"); }, 3, "a b"},
      {"quote_slot_len", [] { return quote_slot_len(2, "a\0b", 3); }, 2, "ab"},
      {"quote_default", [] { return quote_default("x'y"); }, 0, "x'y"},
      {"quote_default_len", [] { return quote_default_len("xyz", 2); }, 0,
       "xy"},
      {"quote_slot_style", [] { return quote_slot_style(4, QS_C, "a\tb"); }, 4,
       "\"a\\tb\""},
      {"quote_slot_style_len",
       [] { return quote_slot_style_len(1, QS_SHELL, "a b", 3); }, 1, "'a b'"},
      {"quote_in_style", [] { return quote_in_style(QS_ESCAPE, "a\\"); }, 0,
       "a\\\\"},
      {"quote_in_style_len",
       [] { return quote_in_style_len(QS_C_MAYBE, "a\0"sv.data(), 2); }, 0,
       "\"a\\0\""},
      {"quote_with_char", [] { return quote_with_char("a=b", '='); }, 0, "a=b"},
      {"quote_with_char_len", [] { return quote_with_char_len("a=b", 2, '='); },
       0, "a="},
      {"quote_with_colon", [] { return quote_with_colon("a:b"); }, 0, "a:b"},
      {"quote_with_colon_len", [] { return quote_with_colon_len("a:b", 1); }, 0,
       "a"},
      {"quote_slot_style_colon",
       [] { return quote_slot_style_colon(6, QS_ESCAPE, "a:b c"); }, 6,
       "a\\:b c"},
      {"quote_slot_style_colon restart",
       [] { return quote_slot_style_colon(6, QS_C_MAYBE, "a:b"); }, 6,
       "\"a:b\""},
      {"quote_slot_custom_len",
       [] { return quote_slot_custom_len(2, "<", ">", "a>b", 2); }, 2,
       "<a\\>>"},
      {"quote_slot_custom",
       [] { return quote_slot_custom(5, "[[", "]]", "a]]"); }, 5, "[[a\\]]]]"},
      {"quote_custom", [] { return quote_custom("(", ")", "f(x)"); }, 0,
       "(f(x\\))"},
      {"quote_custom_len",
       [] { return quote_custom_len("", "", "a\0"sv.data(), 2); }, 0, "a\\0"},
      {"quote_slot_for_message_len",
       [] { return quote_slot_for_message_len(3, "it's", 4); }, 3, "'it\\'s'"},
      {"quote_for_message_len", [] { return quote_for_message_len("a\nb", 3); },
       0, "'a\\nb'"},
      {"quote_slot_for_message", [] { return quote_slot_for_message(7, "x"); },
       7, "'x'"},
      {"quote_for_message", [] { return quote_for_message(""); }, 0, "''"},
  };
  for (const auto &c : cases) {
    char *result = c.call();
    EXPECT_STREQ(result, c.expected) << c.name;
    // An assertion that stops the test, since the next line would otherwise index past the end of
    // the vector.
    ASSERT_LT(c.slot, quote_slot_count) << c.name;
    // The right text in the wrong slot would pass the string check, so the address is compared
    // with the slot's buffer too.
    EXPECT_EQ(result, quote_slots[c.slot].buffer) << c.name;
  }
}

// Results of different slots live side by side.
TEST_F(QuoteSlotsTest, SlotsHoldTheirResultsIndependently) {
  char *a = quote_slot_for_message(1, "first");
  char *b = quote_slot_for_message(2, "second");
  char *c = quote_for_message("third");
  EXPECT_STREQ(a, "'first'");
  EXPECT_STREQ(b, "'second'");
  EXPECT_STREQ(c, "'third'");
  // 'again' is as long as 'first', so it fits the buffer slot 1 already has and the address stays
  // the same. A longer text could move the buffer and leave a pointing at freed memory.
  char *again = quote_slot_for_message(1, "again");
  EXPECT_EQ(again, a);
  EXPECT_STREQ(again, "'again'");
  EXPECT_STREQ(b, "'second'");
}

using QuoteSlotsDeathTest = QuoteSlotsTest;

// GoogleTest runs suites whose name ends in DeathTest before the others. Each statement runs in a
// child process, so an abort leaves the slots and options of this process as they were.
TEST_F(QuoteSlotsDeathTest, BadSlotNumbersAbort) {
  // INT_MAX is refused although it is not negative, because the vector would need INT_MAX + 1
  // records, a count an int cannot hold.
  for (int n : {-1, INT_MIN, INT_MAX}) {
    EXPECT_ABORT(quote_slot(n, "x")) << n;
    EXPECT_ABORT(quote_into_slot(n, "x", 1, &message_quote_options)) << n;
  }
}

TEST_F(QuoteSlotsDeathTest, CustomWithoutMarksAborts) {
  QuoteOptions o = {};
  // One missing mark is enough to abort, whichever side it is on, and a null record, which stands
  // for the default, gets no exemption.
  EXPECT_ABORT(quote_options_set_marks(&o, nullptr, ">"));
  EXPECT_ABORT(quote_options_set_marks(&o, "<", nullptr));
  EXPECT_ABORT(quote_options_set_marks(nullptr, nullptr, nullptr));
  EXPECT_ABORT(quote_custom(nullptr, ">", "x"));
  EXPECT_ABORT(quote_slot_custom(1, "<", nullptr, "x"));
  EXPECT_ABORT(quote_custom_len(nullptr, nullptr, "x", 1));
  EXPECT_ABORT(quote_slot_custom_len(2, "<", nullptr, "x", 1));
}

TEST_F(QuoteSlotsDeathTest, StyleOnlyFrontEndsRefuseCustom) {
  // These front ends take no marks as arguments, so a custom style would have none to write.
  EXPECT_ABORT(quote_in_style(QS_CUSTOM, "x"));
  EXPECT_ABORT(quote_in_style_len(QS_CUSTOM, "x", 1));
  EXPECT_ABORT(quote_slot_style(1, QS_CUSTOM, "x"));
  EXPECT_ABORT(quote_slot_style_len(1, QS_CUSTOM, "x", 1));
  EXPECT_ABORT(quote_slot_style_colon(1, QS_CUSTOM, "x"));
}

}  // namespace
