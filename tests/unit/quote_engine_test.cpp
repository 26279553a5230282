// The quoting engine: renderings of every style in the C, a UTF-8 and a
// GB18030 locale, buffer sizes and truncation, the built-in and translated
// locale marks, errno, and the abort on a bad style.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <libintl.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "quote.h"
#include "quote_readers.h"
#include "test_locale.h"

// The contract violations end the process through abort, not any other way.
#define EXPECT_ABORT(statement) \
  EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGABRT), "")

namespace {

using namespace std::literals;

// The charset name this binary's nl_langinfo reports for CODESET, when set;
// lets the tests give the mark lookup names no installed locale has.
const char *charset_name_override = nullptr;

}  // namespace

// This definition sits in the test executable, so the dynamic linker binds calls to nl_langinfo
// here ahead of the C library's own. With no override set, it passes the request on unchanged. A
// set override alters just the reported charset name: the locale still decides how bytes are
// decoded and which characters are printable.
extern "C" char *nl_langinfo(nl_item item) noexcept {
  using Function = char *(*)(nl_item);
  // RTLD_NEXT asks for the next definition after this one in search order. Calling nl_langinfo by
  // name here would recurse without end. The static keeps the result, so the lookup runs once.
  static Function real =
      reinterpret_cast<Function>(dlsym(RTLD_NEXT, "nl_langinfo"));
  // The override is tested for null, not for emptiness, so an empty charset name is handed out
  // like any other. Other items, such as month names or the radix character, go to the real
  // function even while an override is set.
  if (item == CODESET && charset_name_override != nullptr)
    return const_cast<char *>(charset_name_override);
  // The real function looks at the current locale on each call, so a later setlocale is seen even
  // though the pointer itself is kept.
  return real(item);
}

namespace {

// A set of byte values in the layout the engine takes: 256 bits in eight 32-bit words, with byte u
// at bit u % 32 of word u / 32. The character ':' is 58, so it sets bit 26 of word 1; 'b' is 98
// and sets bit 2 of word 3.
struct ExtraSet {
  // The zero start matters because the constructor only ORs bits in. A character listed twice just
  // sets its bit again.
  uint32_t words[8] = {};
  explicit ExtraSet(std::string_view chars) {
    for (char c : chars) {
      // Where plain char is signed, the byte C3 would be negative and index in front of the array.
      // As an unsigned char it is 195, which is bit 3 of word 6.
      unsigned char u = static_cast<unsigned char>(c);
      words[u / 32] |= 1u << (u % 32);
    }
  }
};

// One rendering to try: the arguments for the engine and the text it should produce. The members
// after expected have defaults, so a plain case stops there, while a custom-style case writes {}
// for the extra set to reach the marks. The views own nothing, so the characters must outlive the
// case; the tables use literals for that.
struct QuoteCase {
  const char *name;
  QuotingStyle style;
  int flags;
  // A view rather than a C string, because several texts hold NUL bytes. Such a text needs the sv
  // suffix: "a\0b"sv has three bytes, while the same literal without it converts by length up to
  // the first NUL and would shrink to one.
  std::string_view text;
  // Read by check_cases. Tests that compare two renderings with each other, or look just at errno,
  // leave it empty.
  std::string_view expected;
  std::string_view extra = {};  // the characters of the extra set
  // Set by the QS_CUSTOM cases and null otherwise. The other styles find their own marks.
  const char *opening_mark = nullptr;
  const char *closing_mark = nullptr;
};

// Asks for the length alone by passing a null buffer of size 0. The count leaves out the
// terminating NUL, so a buffer for the complete result needs one byte more. The length is a
// separate parameter so that callers can pass QUOTE_TO_NUL in place of the text's real size.
size_t measure(const QuoteCase &q, size_t length) {
  ExtraSet extra(q.extra);
  // An empty set is passed as a null pointer, not as eight zero words. The set itself is a local
  // that lives until the call has returned.
  return quote_into_buffer(nullptr, 0, q.text.data(), length, q.style, q.flags,
                           q.extra.empty() ? nullptr : extra.words,
                           q.opening_mark, q.closing_mark);
}

// Renders into a buffer of exactly `size` bytes followed by a guard region,
// checks that nothing past `size` changed, and returns the bytes written
// (at most `size`) and the result.
std::pair<std::string, size_t> render_into(const QuoteCase &q, size_t size,
                                           size_t length) {
  // Width of the guard region. Writes up to 32 bytes past the claimed size land inside the string,
  // where the check below can see them, instead of in foreign memory.
  constexpr size_t GUARD = 32;
  // The fill byte is printable and not NUL, so a terminator written one byte too far shows up as a
  // change in the guard. Bytes inside the claimed size that the engine leaves alone also keep this
  // value.
  std::string buffer(size + GUARD, '\x5a');
  ExtraSet extra(q.extra);
  size_t result = quote_into_buffer(
      buffer.data(), size, q.text.data(), length, q.style, q.flags,
      q.extra.empty() ? nullptr : extra.words, q.opening_mark, q.closing_mark);
  // Compared before the resize below, which cuts the guard off.
  EXPECT_EQ(buffer.substr(size), std::string(GUARD, '\x5a'))
      << "wrote past a buffer of " << size << " bytes";
  buffer.resize(size);
  return {buffer, result};
}

// Measures, then writes into length + 1 bytes, checking that both agree and
// that the rendering is NUL-terminated.
std::string quote(const QuoteCase &q, size_t length) {
  // The measuring call takes the same path as a caller that sizes its buffer first. If the two
  // passes disagreed, such a caller would get a cut text or one without its NUL.
  size_t needed = measure(q, length);
  // One byte beyond the measured length leaves room for the NUL, which also keeps the
  // bytes[needed] check within the returned string.
  auto [bytes, result] = render_into(q, needed + 1, length);
  EXPECT_EQ(result, needed);
  EXPECT_EQ(bytes[needed], '\0');
  // The terminator is dropped so that callers compare the rendering alone. NUL bytes inside it, as
  // in the shell style's "a\0b", are kept because the length comes from the engine and not from a
  // scan.
  return bytes.substr(0, needed);
}

// Runs each case with its explicit length and, where the text has no NUL, once more with
// QUOTE_TO_NUL. Since quote measures before it writes, a case passes through the engine two or
// four times.
void check_cases(const QuoteCase *cases, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const QuoteCase &q = cases[k];
    SCOPED_TRACE(q.name);
    EXPECT_EQ(shown(quote(q, q.text.size())), shown(q.expected));
    // A text without NUL bytes renders the same when given up to its NUL.
    if (q.text.find('\0') == std::string_view::npos) {
      // A string_view does not promise a NUL after its last character, but std::string does. The
      // copy must stay alive until quote returns, because t.text merely points into it.
      std::string terminated(q.text);
      QuoteCase t = q;
      t.text = terminated;
      EXPECT_EQ(shown(quote(t, QUOTE_TO_NUL)), shown(q.expected));
    }
  }
}

// Every size from 0 to one past the length: the first bytes of the complete
// rendering, the NUL only when there is room, the same result, and nothing
// written past the size.
void check_every_size(const QuoteCase *cases, size_t count) {
  // For the C-style rendering of hello, which is 7 bytes with its marks, this tries sizes 0 to 8.
  // Size 7 holds the whole text without a NUL and size 8 adds the NUL; the result is 7 throughout.
  for (size_t k = 0; k < count; ++k) {
    const QuoteCase &q = cases[k];
    SCOPED_TRACE(q.name);
    // The reference is the engine's own complete rendering, not q.expected, which is not read
    // here. Comparing with the expected text is the work of check_cases.
    std::string full = quote(q, q.text.size());
    for (size_t size = 0; size <= full.size() + 1; ++size) {
      auto [bytes, result] = render_into(q, size, q.text.size());
      EXPECT_EQ(result, full.size()) << "size " << size;
      // At the largest size tried there is one byte more than the text needs. The minimum keeps
      // the comparison to the text itself, and the NUL is looked at separately below.
      size_t kept = std::min(size, full.size());
      EXPECT_EQ(shown(bytes.substr(0, kept)), shown(full.substr(0, kept)))
          << "size " << size;
      // True for the last size alone, full.size() + 1. Smaller buffers have no spare byte, and the
      // engine does not give up a byte of text to make room for a terminator.
      if (size > full.size()) {
        EXPECT_EQ(bytes[full.size()], '\0');
      }
    }
  }
}

// ---------------------------------------------------------------------------
// C locale: unibyte, charset ANSI_X3.4-1968, single-quote locale marks.

constexpr QuoteCase C_LOCALE_CASES[] = {
    {"locale hello", QS_LOCALE, 0, "hello", "'hello'"},
    {"locale blank", QS_LOCALE, 0, "hello world", "'hello world'"},
    {"locale empty", QS_LOCALE, 0, "", "''"},
    {"locale newline", QS_LOCALE, 0, "a\nb", "'a\\nb'"},
    {"locale quote is the closing mark", QS_LOCALE, 0, "it's", "'it\\'s'"},
    {"locale UTF-8 bytes are unprintable", QS_LOCALE, 0, "caf\xc3\xa9",
     "'caf\\303\\251'"},
    {"locale backslash", QS_LOCALE, 0, "a\\b", "'a\\\\b'"},
    {"locale with omit, plain", QS_LOCALE, QF_OMIT_QUOTES, "hello", "hello"},
    {"locale with omit, closing mark", QS_LOCALE, QF_OMIT_QUOTES, "it's",
     "'it\\'s'"},
    {"locale with omit, backslash stays", QS_LOCALE, QF_OMIT_QUOTES, "a\\b",
     "a\\b"},
    {"clocale hello", QS_CLOCALE, 0, "hello", "\"hello\""},
    {"clocale double quotes", QS_CLOCALE, 0, "say \"hi\"",
     "\"say \\\"hi\\\"\""},
    {"clocale single quote", QS_CLOCALE, 0, "it's", "\"it's\""},

    {"shell plain", QS_SHELL, 0, "ab", "ab"},
    {"shell blank", QS_SHELL, 0, "a b", "'a b'"},
    {"shell empty", QS_SHELL, 0, "", "''"},
    {"shell hash first", QS_SHELL, 0, "#x", "'#x'"},
    {"shell hash inside", QS_SHELL, 0, "x#y", "x#y"},
    {"shell tilde first", QS_SHELL, 0, "~", "'~'"},
    {"shell tilde inside", QS_SHELL, 0, "x~", "x~"},
    {"shell lone brace", QS_SHELL, 0, "{", "'{'"},
    {"shell lone closing brace", QS_SHELL, 0, "}", "'}'"},
    {"shell brace word", QS_SHELL, 0, "{x", "{x"},
    {"shell dollar", QS_SHELL, 0, "$HOME", "'$HOME'"},
    {"shell question mark", QS_SHELL, 0, "a?", "'a?'"},
    {"shell caret", QS_SHELL, 0, "a^b", "'a^b'"},
    {"shell lone caret", QS_SHELL, 0, "^", "'^'"},
    {"shell backslash", QS_SHELL, 0, "a\\b", "'a\\b'"},
    {"shell control byte unquoted", QS_SHELL, 0, "a\001b", "a\001b"},
    {"shell tab forces quotes", QS_SHELL, 0, "a\tb", "'a\tb'"},
    {"shell NUL kept", QS_SHELL, 0, "a\0b"sv, "a\0b"sv},
    {"shell NUL dropped", QS_SHELL, QF_DROP_NUL, "a\0b"sv, "ab"},
    {"shell only dropped NULs", QS_SHELL, QF_DROP_NUL, "\0\0"sv, "''"},
    {"shell quote: c rerun", QS_SHELL, 0, "it's", "\"it's\""},
    {"shell quote and blank: c rerun", QS_SHELL, 0, "a'b c", "\"a'b c\""},
    {"shell quote and dollar", QS_SHELL, 0, "it's $HOME", "'it'\\''s $HOME'"},
    {"shell two quotes", QS_SHELL, 0, "'$'", "''\\''$'\\'''"},
    {"shell quote and leading hash: c rerun", QS_SHELL, 0, "#'", "\"#'\""},
    {"shell quote and inner hash", QS_SHELL, 0, "x'#", "'x'\\''#'"},
    {"shell quote and brace", QS_SHELL, 0, "'{x", "''\\''{x'"},
    {"shell-always plain", QS_SHELL_ALWAYS, 0, "ab", "'ab'"},
    {"shell-always empty", QS_SHELL_ALWAYS, 0, "", "''"},
    {"shell-always quote: c rerun", QS_SHELL_ALWAYS, 0, "'", "\"'\""},
    {"shell-always quote and byte 1", QS_SHELL_ALWAYS, 0, "'\x01",
     "''\\''\x01'"},

    {"shell-escape tab", QS_SHELL_ESCAPE, 0, "a\tb", "'a'$'\\t''b'"},
    {"shell-escape byte 1", QS_SHELL_ESCAPE, 0, "\x01", "''$'\\001'"},
    {"shell-escape quote and newline", QS_SHELL_ESCAPE, 0, "it's\n",
     "'it'\\''s'$'\\n'"},
    {"shell-escape segment then quote", QS_SHELL_ESCAPE, 0, "\t'",
     "''$'\\t'\\'''"},
    {"shell-escape two escapes share a segment", QS_SHELL_ESCAPE, 0, "a\t\nb",
     "'a'$'\\t\\n''b'"},
    {"shell-escape NUL before a digit", QS_SHELL_ESCAPE, 0, "\0001"sv,
     "''$'\\0''1'"},
    {"shell-escape backslash is not escaped", QS_SHELL_ESCAPE, 0, "\t\\",
     "''$'\\t''\\'"},
    {"shell-escape plain", QS_SHELL_ESCAPE, 0, "ab", "ab"},
    {"shell-escape caret", QS_SHELL_ESCAPE, 0, "a^b", "'a^b'"},
    {"shell-escape-always", QS_SHELL_ESCAPE_ALWAYS, 0, "a\x7f", "'a'$'\\177'"},
    {"shell-escape-always with omit is shell", QS_SHELL_ESCAPE_ALWAYS,
     QF_OMIT_QUOTES, "a\tb", "'a\tb'"},

    {"c NUL before digit", QS_C, 0, "a\0001"sv, "\"a\\0001\""},
    {"c NUL before letter", QS_C, 0, "a\0b"sv, "\"a\\0b\""},
    {"c NUL before NUL", QS_C, 0, "\0\0"sv, "\"\\0\\0\""},
    {"c NUL before 9", QS_C, 0, "\0009"sv, "\"\\0009\""},
    {"c NUL at the end", QS_C, 0, "a\0"sv, "\"a\\0\""},
    {"c NUL ignores drop flag", QS_C, QF_DROP_NUL, "a\0"sv, "\"a\\0\""},
    {"c escape letters", QS_C, 0, "\a\b\f\v\t\n\r",
     "\"\\a\\b\\f\\v\\t\\n\\r\""},
    {"c octal", QS_C, 0, "\x01\x7f\xff", "\"\\001\\177\\377\""},
    {"c double quote", QS_C, 0, "a\"b", "\"a\\\"b\""},
    {"c backslash", QS_C, 0, "a\\b", "\"a\\\\b\""},
    {"c single quote", QS_C, 0, "it's", "\"it's\""},
    {"c trigraph kept", QS_C, 0, "?\?(", "\"?\?(\""},
    {"c trigraph broken", QS_C, QF_BREAK_TRIGRAPHS, "?\?(", "\"?\"\"?(\""},
    {"c trigraph after a question mark", QS_C, QF_BREAK_TRIGRAPHS,
     "??\?=", "\"??\"\"?=\""},
    {"c no trigraph", QS_C, QF_BREAK_TRIGRAPHS, "??a", "\"??a\""},
    {"c trigraph cut by the length", QS_C, QF_BREAK_TRIGRAPHS, "??"sv,
     "\"??\""},
    {"c with omit is c-maybe", QS_C, QF_OMIT_QUOTES, "a b", "a b"},
    {"c-maybe blank", QS_C_MAYBE, 0, "a b", "a b"},
    {"c-maybe backslash", QS_C_MAYBE, 0, "a\\b", "a\\b"},
    {"c-maybe tab", QS_C_MAYBE, 0, "a\tb", "\"a\\tb\""},
    {"c-maybe byte 1", QS_C_MAYBE, 0, "a\x01", "\"a\\001\""},
    {"c-maybe NUL", QS_C_MAYBE, 0, "\0"sv, "\"\\0\""},
    {"c-maybe double quote", QS_C_MAYBE, 0, "a\"", "\"a\\\"\""},
    {"c-maybe trigraph", QS_C_MAYBE, QF_BREAK_TRIGRAPHS, "?\?)", "\"?\"\"?)\""},
    {"c-maybe empty", QS_C_MAYBE, 0, "", ""},

    {"escape blank", QS_ESCAPE, 0, "a b", "a b"},
    {"escape backslash", QS_ESCAPE, 0, "a\\b", "a\\\\b"},
    {"escape quotes", QS_ESCAPE, 0, "'\"", "'\""},
    {"escape octal and tab", QS_ESCAPE, 0, "\xe9\t", "\\351\\t"},
    {"escape ignores omit", QS_ESCAPE, QF_OMIT_QUOTES, "\t", "\\t"},

    {"custom closing mark", QS_CUSTOM, 0, "a>b", "<a\\>b>", {}, "<", ">"},
    {"custom omit", QS_CUSTOM, QF_OMIT_QUOTES, "a b", "a b", {}, "<", ">"},
    {"custom omit, closing mark",
     QS_CUSTOM,
     QF_OMIT_QUOTES,
     "a>b",
     "<a\\>b>",
     {},
     "<",
     ">"},
    {"custom omit, octal",
     QS_CUSTOM,
     QF_OMIT_QUOTES,
     "\xff",
     "<\\377>",
     {},
     "<",
     ">"},
    {"custom long marks", QS_CUSTOM, 0, "a>>b>", "<<a\\>>b>>>", {}, "<<", ">>"},
    {"custom long mark at the end",
     QS_CUSTOM,
     0,
     "a>>",
     "<<a\\>>>>",
     {},
     "<<",
     ">>"},
    {"custom empty closing mark", QS_CUSTOM, 0, "a\\b", "[a\\\\b", {}, "[", ""},

    {"literal NUL dropped", QS_LITERAL, QF_DROP_NUL, "a\0b"sv, "ab"},
    {"literal NUL kept", QS_LITERAL, 0, "a\0b"sv, "a\0b"sv},
    {"literal bytes", QS_LITERAL, 0, "'\"\\\t\xff", "'\"\\\t\xff"},

    {"extra set, c", QS_C, 0, "abc", "\"a\\bc\"", "b"},
    {"extra set, c-maybe forces quotes", QS_C_MAYBE, 0, "abc", "\"abc\"", "b"},
    {"extra set, escape", QS_ESCAPE, 0, "a:b", "a\\:b", ":"},
    {"extra set, shell-always ignores it", QS_SHELL_ALWAYS, 0, "abc", "'abc'",
     "b"},
    {"extra set, shell-always c rerun keeps it", QS_SHELL_ALWAYS, 0, "a'b",
     "\"a'\\b\"", "b"},
    {"extra set, shell restart drops it", QS_SHELL, 0, "a'b", "\"a'b\"", "b"},
    {"extra set, shell forces quotes", QS_SHELL, 0, "abc", "'abc'", "b"},
    {"extra set, shell-escape-always ignores it", QS_SHELL_ESCAPE_ALWAYS, 0,
     "a:b", "'a:b'", ":"},
    {"extra set, literal ignores it", QS_LITERAL, 0, "a:b", "a:b", ":"},
    {"extra set never touches the backslash", QS_C, 0, "\\", "\"\\\\\"", "\\"},
    {"extra set skips escape letters", QS_C, 0, "\t", "\"\\t\"", "t"},
    {"extra set holding 0 and a NUL escape", QS_C, 0, "a\0b"sv, "\"a\\0b\"",
     "0"},
    {"extra set holding 0, NUL before a digit", QS_C, 0, "a\0001"sv,
     "\"a\\0001\"", "0"},
};

// Wherever the engine is about to write a backslash, a run that may leave
// off its marks takes them after all.
constexpr QuoteCase ESCAPE_NEEDS_QUOTES_CASES[] = {
    {"c-maybe tab", QS_C_MAYBE, 0, "a\tb", "\"a\\tb\""},
    {"shell-escape byte 1", QS_SHELL_ESCAPE, 0, "\x01", "''$'\\001'"},
    {"c-maybe NUL escape", QS_C_MAYBE, 0, "a\0"sv, "\"a\\0\""},
    {"locale with omit, octal", QS_LOCALE, QF_OMIT_QUOTES, "\x80", "'\\200'"},
    {"clocale with omit, escape letter", QS_CLOCALE, QF_OMIT_QUOTES, "\a",
     "\"\\a\""},
    {"custom, empty closing mark, backslash",
     QS_CUSTOM,
     QF_OMIT_QUOTES,
     "\\",
     "\\\\",
     {},
     "",
     ""},
};

// Renderings in which a cut can fall inside something longer than one byte: an escape, a split
// trigraph, the four-byte '\'' sequence or a two-byte mark. Some also make the engine start over
// in another form after output has begun, so bytes from the abandoned attempt must not remain in a
// short buffer. TruncatedBufferGetsTheFirstBytesOnly takes the first entry by index, so hello must
// stay in front.
constexpr QuoteCase TRUNCATION_CASES[] = {
    {"c hello", QS_C, 0, "hello", "\"hello\""},
    {"shell-escape quote and newline", QS_SHELL_ESCAPE, 0, "it's\n",
     "'it'\\''s'$'\\n'"},
    {"shell quote c rerun", QS_SHELL, 0, "a'b", "\"a'b\""},
    {"shell two quotes", QS_SHELL_ALWAYS, 0, "''\x01", "''\\'''\\''\x01'"},
    {"c trigraph", QS_C, QF_BREAK_TRIGRAPHS, "x?\?!", "\"x?\"\"?!\""},
    {"custom", QS_CUSTOM, QF_OMIT_QUOTES, "a>>", "<<a\\>>>>", {}, "<<", ">>"},
};

// Base for the tests that run in a known locale. SetUp selects the C locale, and tests that need
// another one switch to it in their own body. TearDown undoes the charset override along with the
// locale.
class QuoteEngineTest : public LocaleTest {
 protected:
  // The engine's output depends on the current locale. In C the two bytes of a UTF-8 é are
  // unprintable and come out as \303\251, while in a UTF-8 locale they stay as they are.
  void SetUp() override { std::setlocale(LC_ALL, "C"); }
  void TearDown() override {
    // The override is a global read by nl_langinfo above. Left set, it would give later tests in
    // this process a false charset name, so it is cleared before the base class does its own work.
    charset_name_override = nullptr;
    LocaleTest::TearDown();
  }
};

// Checks contents at full size. EveryBufferSizeInTheCLocale takes the same table through the short
// buffers, so a new entry there is covered by both.
TEST_F(QuoteEngineTest, RendersEveryStyleInTheCLocale) {
  check_cases(C_LOCALE_CASES, std::size(C_LOCALE_CASES));
}

// The marks stand in front of text already produced, so taking them means rendering again from the
// start: a, tab, b begins bare and ends as "a\tb" in double quotes. The last case has empty marks,
// so the change shows in the backslash instead. It is doubled there, while the locale style with
// the omit flag leaves the one in a\b single.
TEST_F(QuoteEngineTest, EscapeBringsBackTheMarks) {
  check_cases(ESCAPE_NEEDS_QUOTES_CASES, std::size(ESCAPE_NEEDS_QUOTES_CASES));
}

TEST_F(QuoteEngineTest, TruncatedBufferGetsTheFirstBytesOnly) {
  // A copy of the first table entry, whose rendering is 7 bytes: five letters and two double
  // quotes.
  const QuoteCase hello = TRUNCATION_CASES[0];
  // Three sizes spelled out by hand: one that cuts the text, one that fits it exactly and one with
  // room for the NUL. The 8-byte entry needs the sv suffix, as otherwise its view would end before
  // the NUL it is meant to show.
  struct {
    size_t size;
    std::string_view bytes;
  } const sizes[] = {{3, "\"he"}, {7, "\"hello\""}, {8, "\"hello\"\0"sv}};
  for (auto s : sizes) {
    // QUOTE_TO_NUL works on this view because it covers a whole string literal, which has a NUL
    // right behind it.
    auto [bytes, result] = render_into(hello, s.size, QUOTE_TO_NUL);
    // The result tells the length needed, not the number of bytes stored. A caller finds out about
    // truncation by comparing it with the size: 7 is not below 3 or 7, but it is below 8.
    EXPECT_EQ(result, 7u);
    EXPECT_EQ(bytes, s.bytes) << "size " << s.size;
  }
  check_every_size(TRUNCATION_CASES, std::size(TRUNCATION_CASES));
}

// Many entries change form part of the way through, such as it's in the shell style, which ends up
// in double quotes. Trying each size shows that the change leaves the right prefix wherever the
// buffer ends.
TEST_F(QuoteEngineTest, EveryBufferSizeInTheCLocale) {
  check_every_size(C_LOCALE_CASES, std::size(C_LOCALE_CASES));
}

// The flag that leaves the marks off makes the always-quoting styles behave
// like their sparing twins.
TEST_F(QuoteEngineTest, OmitFlagMatchesTheSparingStyles) {
  // The escaping shell style pairs with plain QS_SHELL and not with QS_SHELL_ESCAPE. Under the
  // omit flag it gives up its $'...' segments, so a tab comes out raw inside single quotes.
  struct {
    QuotingStyle with_flag, sparing;
  } const pairs[] = {{QS_SHELL_ALWAYS, QS_SHELL},
                     {QS_SHELL_ESCAPE_ALWAYS, QS_SHELL},
                     {QS_C, QS_C_MAYBE}};
  // Texts chosen to reach different decisions: empty, plain, needing quotes, holding a quote with
  // and without a dollar sign, special only as a lone character, and unprintable. The last is two
  // bytes, a NUL and the digit 1, because an octal escape takes at most three digits.
  const std::string_view texts[] = {"",     "ab",   "a b",  "it's",   "a\tb",
                                    "\x01", "#",    "{",    "a\\b",   "'$",
                                    "a\"b", "?\?(", "\xff", "\0001"sv};
  for (auto p : pairs) {
    for (std::string_view text : texts) {
      // The expected text stays empty because the two renderings are compared with each other.
      // Both use the real length, since one text starts with a NUL and QUOTE_TO_NUL would see it
      // as empty.
      QuoteCase a{"with flag", p.with_flag, QF_OMIT_QUOTES, text, ""};
      QuoteCase b{"sparing", p.sparing, 0, text, ""};
      EXPECT_EQ(shown(quote(a, text.size())), shown(quote(b, text.size())))
          << style_name_table[p.with_flag] << " on " << shown(text);
    }
  }
}

// The style value serves as the index into style_name_table, as in the failure message of the test
// before this one. A name moved to another position would label the wrong style.
TEST_F(QuoteEngineTest, StyleNamesInValueOrder) {
  const char *const names[] = {"literal",
                               "shell",
                               "shell-always",
                               "shell-escape",
                               "shell-escape-always",
                               "c",
                               "c-maybe",
                               "escape",
                               "locale",
                               "clocale"};
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(style_name_table[i], names[i]);
  // The null entry after the ten names lets a reader walk the table without knowing its length.
  // QS_CUSTOM has no name in it.
  EXPECT_EQ(style_name_table[10], nullptr);
}

TEST_F(QuoteEngineTest, ErrnoIsLeftAlone) {
  // Inputs that lead through different routes: bytes that are invalid in UTF-8, a rerun in double
  // quotes, an escape together with a quote, and a sequence that stops before its last byte.
  // Multibyte decoding reports a bad sequence by setting errno to EILSEQ, which must not reach the
  // caller.
  const QuoteCase cases[] = {
      {"locale", QS_LOCALE, 0, "\xff\xfe", ""},
      {"shell rerun", QS_SHELL, 0, "it's", ""},
      {"shell second pass", QS_SHELL_ESCAPE, 0, "it's\n", ""},
      {"c", QS_C, 0, "\xe2\x80", ""},
  };
  // A system without C.UTF-8 still gets the C half of the test. Bad UTF-8 sequences are met as
  // such only in the second half.
  for (const char *locale : {"C", "C.UTF-8"}) {
    if (!set_test_locale(locale)) continue;
    for (const QuoteCase &q : cases) {
      // Different starting values catch different slips: 0 shows a leaked error, EILSEQ shows a
      // reset to 0, and 12345 is no real error number, so a value set by a library call cannot
      // match it by chance.
      for (int value : {0, EILSEQ, ENOMEM, 12345}) {
        char buffer[64];
        errno = value;
        // The engine is called directly and errno is compared straight afterwards. Going through
        // quote would put string allocation and test assertions in between, and those may change
        // errno themselves.
        quote_into_buffer(buffer, sizeof buffer, q.text.data(), q.text.size(),
                          q.style, q.flags, nullptr, nullptr, nullptr);
        EXPECT_EQ(errno, value) << q.name << " in " << locale;
        // Set again so that the measuring call starts from a known value whatever the check above
        // did to errno.
        errno = value;
        quote_into_buffer(nullptr, 0, q.text.data(), q.text.size(), q.style,
                          q.flags, nullptr, nullptr, nullptr);
        EXPECT_EQ(errno, value) << q.name << " measured in " << locale;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Built-in marks.

TEST_F(QuoteEngineTest, BuiltInMarksFollowTheCharsetName) {
  // The charset must match as a whole name with letter case ignored: utf-8 and Utf-8 count as
  // UTF-8, while UTF8, UTF-8x and UTF- do not, and GB180300 is not GB18030. A null mark in a row
  // stands for the plain ASCII fallback, which differs between the two styles.
  struct {
    const char *charset;
    const char *opening, *closing;  // locale style; clocale where not UTF-8
  } const cases[] = {
      {"UTF-8", "\xe2\x80\x98", "\xe2\x80\x99"},
      {"utf-8", "\xe2\x80\x98", "\xe2\x80\x99"},
      {"Utf-8", "\xe2\x80\x98", "\xe2\x80\x99"},
      {"GB18030", "\xa1\xae", "\xa1\xaf"},
      {"gb18030", "\xa1\xae", "\xa1\xaf"},
      {"UTF8", nullptr, nullptr},
      {"UTF-8x", nullptr, nullptr},
      {"UTF-", nullptr, nullptr},
      {"GBK", nullptr, nullptr},
      {"GB180300", nullptr, nullptr},
      {"ANSI_X3.4-1968", nullptr, nullptr},
      {"", nullptr, nullptr},  // reported as ASCII
  };
  for (auto c : cases) {
    // Only the name changes; the process stays in the C locale. That way names that belong to no
    // installed locale can be tried too.
    charset_name_override = c.charset;
    SCOPED_TRACE(c.charset);
    // The grave accent is the key for the opening mark and the apostrophe the key for the closing
    // one. Without a charset match the opening key is not returned as it is: the locale style
    // answers with an apostrophe for both.
    EXPECT_STREQ(charset_quote_mark("`", QS_LOCALE),
                 c.opening ? c.opening : "'");
    EXPECT_STREQ(charset_quote_mark("'", QS_LOCALE),
                 c.closing ? c.closing : "'");
    // The same lookup in the other style. A matching charset gives the same marks as before, and
    // the fallback is a double quote on both sides.
    EXPECT_STREQ(charset_quote_mark("`", QS_CLOCALE),
                 c.opening ? c.opening : "\"");
    EXPECT_STREQ(charset_quote_mark("'", QS_CLOCALE),
                 c.closing ? c.closing : "\"");
  }
  // The engine takes its locale marks from there.
  charset_name_override = "utf-8";
  // A plain ASCII letter renders alike in any of these charsets, so the marks are the only thing
  // that can differ between the two checks below.
  QuoteCase q{"locale", QS_LOCALE, 0, "a", ""};
  EXPECT_EQ(quote(q, 1), "‘a’");
  charset_name_override = "UTF8";
  // The same case under another charset name now gets ASCII marks, which shows that the engine
  // looks the marks up for each call and does not keep those of an earlier one.
  EXPECT_EQ(quote(q, 1), "'a'");
}

// ---------------------------------------------------------------------------
// A UTF-8 locale.

constexpr QuoteCase UTF8_CASES[] = {
    {"locale hello", QS_LOCALE, 0, "hello", "‘hello’"},
    {"locale blank", QS_LOCALE, 0, "hello world", "‘hello world’"},
    {"locale empty", QS_LOCALE, 0, "", "‘’"},
    {"locale newline", QS_LOCALE, 0, "a\nb", "‘a\\nb’"},
    {"locale single quote", QS_LOCALE, 0, "it's", "‘it's’"},
    {"locale cafe", QS_LOCALE, 0, "café", "‘café’"},
    {"locale lone FF", QS_LOCALE, 0, "\xff", "‘\\377’"},
    {"locale closing mark", QS_LOCALE, 0, "it’s", "‘it\\’s’"},
    {"locale opening mark", QS_LOCALE, 0, "‘a", "‘‘a’"},
    {"locale with omit, closing mark", QS_LOCALE, QF_OMIT_QUOTES, "it’s",
     "‘it\\’s’"},
    {"locale with omit, invalid byte", QS_LOCALE, QF_OMIT_QUOTES, "a\xff",
     "‘a\\377’"},
    {"locale with omit, plain", QS_LOCALE, QF_OMIT_QUOTES, "café", "café"},
    {"clocale double quotes", QS_CLOCALE, 0, "say \"hi\"", "‘say \"hi\"’"},
    {"locale C1 control", QS_LOCALE, 0, "\xc2\x85", "‘\\302\\205’"},
    {"locale invalid then ASCII", QS_LOCALE, 0, "\xc3(", "‘\\303(’"},
    {"locale overlong", QS_LOCALE, 0, "\xc0\xaf", "‘\\300\\257’"},
    {"locale incomplete then NUL", QS_LOCALE, 0, "\xe2\x80\0a"sv,
     "‘\\342\\200\\0a’"},

    {"shell-escape incomplete", QS_SHELL_ESCAPE, 0, "\xe2\x80",
     "''$'\\342\\200'"},
    {"shell-escape incomplete then a", QS_SHELL_ESCAPE, 0, "\342\200a",
     "''$'\\342\\200''a'"},
    {"shell-escape printable after escape", QS_SHELL_ESCAPE, 0, "\té",
     "''$'\\t''é'"},
    {"shell printable", QS_SHELL, 0, "café", "café"},
    {"shell incomplete stays unquoted", QS_SHELL, 0, "\xe2\x80", "\xe2\x80"},
    {"shell quote and printable: c rerun", QS_SHELL, 0, "l'été", "\"l'été\""},
    {"shell quote and invalid byte", QS_SHELL, 0, "'\xff", "''\\''\xff'"},
    {"c printable", QS_C, 0, "€", "\"€\""},
    {"c invalid", QS_C, 0, "\xff\xe9", "\"\\377\\351\""},
    {"c-maybe printable", QS_C_MAYBE, 0, "café", "café"},
    {"c-maybe invalid", QS_C_MAYBE, 0, "\xe9", "\"\\351\""},
    {"escape printable", QS_ESCAPE, 0, "ü\x80", "ü\\200"},
    {"literal", QS_LITERAL, 0, "\xe2\x80", "\xe2\x80"},
    {"custom multibyte closing mark",
     QS_CUSTOM,
     0,
     "a»b",
     "«a\\»b»",
     {},
     "«",
     "»"},
    {"extra set skips multibyte characters", QS_C, 0, "ü", "\"ü\"", "\xc3"},
};

// Short buffers are cut by bytes, not by characters. The locale rendering of café is 11 bytes, 3
// for each mark and 5 for the word, so sizes 1 and 2 end inside the opening mark and must hold
// just its first bytes.
TEST_F(QuoteEngineTest, RendersEveryStyleInAUtf8Locale) {
  // The locale has to be in place before the tables run, because the marks and the decision about
  // what is printable both come from it.
  REQUIRE_LOCALE("C.UTF-8");
  check_cases(UTF8_CASES, std::size(UTF8_CASES));
  check_every_size(UTF8_CASES, std::size(UTF8_CASES));
}

// ---------------------------------------------------------------------------
// GB18030: a multibyte locale whose characters can end in an ASCII byte.

constexpr QuoteCase GB18030_CASES[] = {
    {"locale marks", QS_LOCALE, 0, "hi", "\241\256hi\241\257"},
    {"clocale marks", QS_CLOCALE, 0, "hi", "\241\256hi\241\257"},
    {"shell, trailing backslash", QS_SHELL, 0, "\x81\\", "'\x81\\'"},
    {"shell, trailing grave accent", QS_SHELL, 0, "\x81`id\x81`",
     "'\x81`id\x81`'"},
    {"shell, trailing bracket", QS_SHELL, 0, "\x81[", "'\x81['"},
    {"shell, trailing caret", QS_SHELL, 0, "\x81^", "'\x81^'"},
    {"shell, harmless trailing byte", QS_SHELL, 0, "\x81~", "\x81~"},
    {"c-maybe, trailing backslash", QS_C_MAYBE, 0, "\x81\\", "\x81\\"},
    // A character ending in a byte that is active inside double quotes
    // keeps the single-quoted form.
    {"shell, quote and trailing grave accent", QS_SHELL, 0, "'\x81`id\x81`",
     "''\\''\x81`id\x81`'"},
    {"shell-always, quote and trailing backslash", QS_SHELL_ALWAYS, 0,
     "'\x81\\", "''\\''\x81\\'"},
    {"shell-escape, quote and trailing grave accent", QS_SHELL_ESCAPE, 0,
     "'\x81`", "''\\''\x81`'"},
    {"shell, quote and harmless trailing byte", QS_SHELL, 0, "'\x81~",
     "\"'\x81~\""},
    {"shell, quote and trailing bracket", QS_SHELL, 0, "'\x81[", "\"'\x81[\""},
    {"locale, quote and trailing grave accent", QS_LOCALE, 0, "'\x81`id\x81`",
     "\xa1\xae'\x81`id\x81`\xa1\xaf"},
    {"c, quote and trailing grave accent", QS_C, 0, "'\x81`", "\"'\x81`\""},
    {"c, incomplete four-byte sequence", QS_C, 0, "\x81\x30", "\"\\201\\060\""},
};

// The byte 81 followed by a backslash is one character here, so the C styles leave it whole and do
// not double the backslash. The shell styles still quote it, since a shell reading single bytes
// would see a backslash. An incomplete sequence is escaped to its end: 81 30 gives \201\060,
// although 30 alone is the digit 0.
TEST_F(QuoteEngineTest, RendersEveryStyleInAGb18030Locale) {
  REQUIRE_LOCALE("zh_CN.GB18030");
  check_cases(GB18030_CASES, std::size(GB18030_CASES));
  check_every_size(GB18030_CASES, std::size(GB18030_CASES));
}

// ---------------------------------------------------------------------------
// Translated marks: the test catalog translates only the opening key.

class TranslatedMarksTest : public LocaleTest {
 protected:
  // "messages" is gettext's default domain. Without this, later tests in the process would still
  // look their marks up in the test catalog whenever the locale matches it.
  void TearDown() override {
    textdomain("messages");
    LocaleTest::TearDown();
  }
};

TEST_F(TranslatedMarksTest, OnlyTheTranslatedMarkChanges) {
  // gettext does not translate in the C locale, so the lookup needs a real language setting before
  // the catalog can have any effect.
  REQUIRE_LOCALE("de_DE.UTF-8");
  // Binding tells gettext where the catalogs of this domain lie; the textdomain call below makes
  // it the current domain. TEST_CATALOG_ROOT must be a string literal, as it is joined to the path
  // at compile time. A directory without a catalog is not an error at this point.
  ASSERT_NE(bindtextdomain("basekit", TEST_CATALOG_ROOT "/grave_only"),
            nullptr);
  ASSERT_NE(textdomain("basekit"), nullptr);
  // gettext returns the key itself when it finds no translation, so a missing catalog would show
  // up later as wrong marks. Asking for the opening key here stops the test with a clear message
  // instead. The null domain means the current one.
  ASSERT_STREQ(dcgettext(nullptr, "`", LC_MESSAGES), "„")
      << "the test catalog was not found";
  // The opening mark comes from the catalog and the closing one, which has no translation, falls
  // back to the built-in UTF-8 mark. Both locale styles therefore show the same mixed pair.
  // Escaping follows the closing mark in use, so a ’ in the text gets a backslash. The C style
  // takes its double quotes without any lookup.
  const QuoteCase cases[] = {
      {"locale", QS_LOCALE, 0, "hello", "„hello’"},
      {"clocale", QS_CLOCALE, 0, "hello", "„hello’"},
      {"closing mark still escaped", QS_LOCALE, 0, "it’s", "„it\\’s’"},
      {"c unchanged", QS_C, 0, "hello", "\"hello\""},
  };
  check_cases(cases, std::size(cases));
}

// ---------------------------------------------------------------------------

TEST(QuoteEngineDeathTest, StyleOutOfRangeAborts) {
  // Values on both sides of the valid range: 11 and 12 close above it, 1000 far above and -1
  // below.
  for (int style : {11, 12, -1, 1000}) {
    // The statement runs in a child process, so the abort ends the child and the loop goes on to
    // the next value. The other arguments are valid, a null buffer of size 0 being the ordinary
    // way to measure, which leaves the style as the cause of the abort.
    EXPECT_ABORT(quote_into_buffer(nullptr, 0, "a", 1,
                                   static_cast<QuotingStyle>(style), 0, nullptr,
                                   nullptr, nullptr))
        << style;
  }
}

}  // namespace
