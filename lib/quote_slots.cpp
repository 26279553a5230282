// Quoting options, the slot cache of ready-made renderings, and the front
// ends built on them.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "quote.h"

// Renders text in a chosen quoting style, either into the caller's buffer, into a fresh heap
// block, or into a numbered slot that later calls reuse. The option functions edit a record, and a
// null record there means this program-wide default. The short front ends pick or build a record
// and end in quote_into_slot, which grows the slot vector and the slot's buffer as needed. A
// slot's result lasts only until the next rendering in that slot or until release_quote_slots. The
// slots are shared by the whole program without a lock, so calls must not overlap.
QuoteOptions default_quote_options;
const QuoteOptions message_quote_options = {QS_LOCALE, 0, {}, nullptr, nullptr};

// First storage of slot 0. It must never reach free, which is why buffers are compared with its
// address before being freed.
char static_slot_buffer[256];

namespace {

// Slot 0 before the cache first grows, a record of its own apart from the
// vector: no allocation until a rendering needs more than the static buffer
// holds.
QuoteSlot static_slot = {sizeof static_slot_buffer, static_slot_buffer};

}  // namespace

// Holds either the address of static_slot or a heap vector; comparing it with that address tells
// which, and so whether it may be freed.
QuoteSlot *quote_slots = &static_slot;
int quote_slot_count = 1;

namespace {

const QuoteOptions *options_or_default(const QuoteOptions *options) {
  return options ? options : &default_quote_options;
}

QuoteOptions *options_or_default(QuoteOptions *options) {
  return options ? options : &default_quote_options;
}

// A record holding only a style.  Such a record has no marks, so it cannot
// stand for the custom style.
QuoteOptions style_only_options(QuotingStyle style) {
  if (style == QS_CUSTOM) abort();
  QuoteOptions o;
  memset(&o, 0, sizeof o);
  o.style = style;
  return o;
}

QuoteOptions custom_options(const char *opening_mark,
                            const char *closing_mark) {
  // Starts from a copy of the defaults, so their flags and extra characters still apply while the
  // defaults themselves stay unchanged. Only the mark pointers are stored, so the mark strings
  // must outlive every use of the record.
  QuoteOptions o = default_quote_options;
  quote_options_set_marks(&o, opening_mark, closing_mark);
  return o;
}

}  // namespace

QuoteOptions *copy_quote_options(const QuoteOptions *options) {
  int saved_errno = errno;
  // The sizeof operand is not evaluated, so a null options is fine here and copies the defaults.
  void *copy = dup_bytes_or_die(options_or_default(options), sizeof *options);
  errno = saved_errno;
  return static_cast<QuoteOptions *>(copy);
}

QuotingStyle quote_options_style(const QuoteOptions *options) {
  return options_or_default(options)->style;
}

void quote_options_set_style(QuoteOptions *options, QuotingStyle style) {
  options_or_default(options)->style = style;
}

int quote_options_set_char(QuoteOptions *options, char c, int on) {
  unsigned char uc = static_cast<unsigned char>(c);
  // One bit per byte value, 32 to a word: ':' is 58, so it lands in word 1, bit 26. The unsigned
  // cast keeps bytes above 127 from giving a negative index.
  uint32_t *word = &options_or_default(options)->extra_chars[uc / 32];
  unsigned shift = uc % 32;
  // The XOR below flips the bit only when the wanted value differs from this one. Only the low bit
  // of on counts, so 2 means off.
  int previous = (*word >> shift) & 1;
  *word ^= static_cast<uint32_t>((on & 1) ^ previous) << shift;
  return previous;
}

int quote_options_set_flags(QuoteOptions *options, int flags) {
  QuoteOptions *o = options_or_default(options);
  int previous = o->flags;
  o->flags = flags;
  return previous;
}

void quote_options_set_marks(QuoteOptions *options, const char *opening_mark,
                             const char *closing_mark) {
  QuoteOptions *o = options_or_default(options);
  o->style = QS_CUSTOM;
  if (!opening_mark || !closing_mark) abort();
  o->opening_mark = opening_mark;
  o->closing_mark = closing_mark;
}

size_t quote_with_options_into(char *buffer, size_t size, const char *text,
                               size_t length, const QuoteOptions *options) {
  const QuoteOptions *o = options_or_default(options);
  return quote_into_buffer(buffer, size, text, length, o->style, o->flags,
                           o->extra_chars, o->opening_mark, o->closing_mark);
}

// Measures, then renders into a block of exactly the measured size; the
// engine writes the same bytes both times.  Without a place for the length
// the result is read as a string, so NUL bytes are dropped.
char *quote_with_options_alloc(const char *text, size_t length,
                               size_t *out_length,
                               const QuoteOptions *options) {
  int saved_errno = errno;
  const QuoteOptions *o = options_or_default(options);
  int flags = o->flags | (out_length ? 0 : QF_DROP_NUL);
  // With no buffer and size 0 this pass only measures. The result leaves out the terminating NUL,
  // hence the + 1 below.
  size_t needed =
      quote_into_buffer(nullptr, 0, text, length, o->style, flags,
                        o->extra_chars, o->opening_mark, o->closing_mark);
  char *buffer = static_cast<char *>(alloc_or_die(needed + 1));
  quote_into_buffer(buffer, needed + 1, text, length, o->style, flags,
                    o->extra_chars, o->opening_mark, o->closing_mark);
  if (out_length) *out_length = needed;
  errno = saved_errno;
  return buffer;
}

char *quote_with_options_dup(const char *text, size_t length,
                             const QuoteOptions *options) {
  return quote_with_options_alloc(text, length, nullptr, options);
}

namespace {

// Makes room for slot n.  The first growth moves the static slot-0 record
// into a heap vector; every later one extends that vector.
void grow_quote_slots(int n) {
  // Must be read before quote_slots is replaced, since it decides both whether there is a heap
  // block to extend and whether slot 0 has to be copied.
  bool was_static = quote_slots == &static_slot;
  ptrdiff_t count = quote_slot_count;
  // Asks for just enough extra records to reach index n: with 1 slot and n = 3, that is 3 more.
  // The new size comes back in count.
  void *vector = grow_array_or_die(was_static ? nullptr : quote_slots, &count,
                                   ptrdiff_t{n} + 1 - quote_slot_count, INT_MAX,
                                   sizeof(QuoteSlot));
  QuoteSlot *slots = static_cast<QuoteSlot *>(vector);
  if (was_static) slots[0] = static_slot;
  // New slots get capacity 0 and a null buffer, so their first rendering always takes the
  // allocating path, where freeing null does nothing.
  memset(slots + quote_slot_count, 0,
         static_cast<size_t>(count - quote_slot_count) * sizeof(QuoteSlot));
  quote_slots = slots;
  quote_slot_count = static_cast<int>(count);
}

}  // namespace

char *quote_into_slot(int n, const char *text, size_t length,
                      const QuoteOptions *options) {
  // Callers often quote a name while reporting a failure, so errno must survive the allocations
  // and frees made here.
  int saved_errno = errno;
  // The cast turns negative numbers into huge ones, so one test rejects both ends. INT_MAX is
  // refused too, because n + 1 slots must fit in an int.
  if (static_cast<unsigned>(n) > 2147483646u) abort();
  if (n >= quote_slot_count) grow_quote_slots(n);
  // Taken only after growth, which may move the vector.
  QuoteSlot *slot = &quote_slots[n];
  // Unlike the option functions, this one reads options directly, so null is not allowed.
  int flags = options->flags | QF_DROP_NUL;
  size_t needed = quote_into_buffer(
      slot->buffer, slot->capacity, text, length, options->style, flags,
      options->extra_chars, options->opening_mark, options->closing_mark);
  // needed excludes the NUL: in 256 bytes a length of 255 fits, while 256 makes the slot grow to
  // 257.
  if (slot->capacity <= needed) {
    slot->capacity = needed + 1;
    // The old contents are dropped, not copied, as the text is rendered again. The text must
    // therefore not lie in this same slot.
    if (slot->buffer != static_slot_buffer) free(slot->buffer);
    slot->buffer = static_cast<char *>(alloc_or_die(slot->capacity));
    quote_into_buffer(slot->buffer, slot->capacity, text, length,
                      options->style, flags, options->extra_chars,
                      options->opening_mark, options->closing_mark);
  }
  errno = saved_errno;
  return slot->buffer;
}

void release_quote_slots() {
  // Slot 0 is left out because its buffer may be the static one.
  for (int i = 1; i < quote_slot_count; ++i) free(quote_slots[i].buffer);
  if (quote_slots[0].buffer != static_slot_buffer) {
    free(quote_slots[0].buffer);
    // static_slot becomes slot 0 again below and may still hold the pointer just freed, so it is
    // reset to the static buffer.
    static_slot.capacity = sizeof static_slot_buffer;
    static_slot.buffer = static_slot_buffer;
  }
  if (quote_slots != &static_slot) {
    free(quote_slots);
    quote_slots = &static_slot;
  }
  quote_slot_count = 1;
}

char *quote_slot(int n, const char *text) {
  return quote_into_slot(n, text, QUOTE_TO_NUL, &default_quote_options);
}

char *quote_slot_len(int n, const char *text, size_t length) {
  return quote_into_slot(n, text, length, &default_quote_options);
}

// Uses slot 0, like every front end without a slot number. Two results needed at once, say in one
// message, must come from different slots.
char *quote_default(const char *text) {
  return quote_slot(0, text);
}

char *quote_default_len(const char *text, size_t length) {
  return quote_slot_len(0, text, length);
}

char *quote_slot_style_len(int n, QuotingStyle style, const char *text,
                           size_t length) {
  // A local record is enough, since the options are read only during the call.
  QuoteOptions o = style_only_options(style);
  return quote_into_slot(n, text, length, &o);
}

char *quote_slot_style(int n, QuotingStyle style, const char *text) {
  return quote_slot_style_len(n, style, text, QUOTE_TO_NUL);
}

char *quote_in_style(QuotingStyle style, const char *text) {
  return quote_slot_style_len(0, style, text, QUOTE_TO_NUL);
}

char *quote_in_style_len(QuotingStyle style, const char *text, size_t length) {
  return quote_slot_style_len(0, style, text, length);
}

char *quote_with_char_len(const char *text, size_t length, char c) {
  QuoteOptions o = default_quote_options;
  quote_options_set_char(&o, c, 1);
  return quote_into_slot(0, text, length, &o);
}

char *quote_with_char(const char *text, char c) {
  return quote_with_char_len(text, QUOTE_TO_NUL, c);
}

char *quote_with_colon(const char *text) {
  return quote_with_char_len(text, QUOTE_TO_NUL, ':');
}

char *quote_with_colon_len(const char *text, size_t length) {
  return quote_with_char_len(text, length, ':');
}

char *quote_slot_style_colon(int n, QuotingStyle style, const char *text) {
  // Built from the style alone, so the default flags and extra characters do not apply, unlike in
  // quote_with_colon.
  QuoteOptions o = style_only_options(style);
  quote_options_set_char(&o, ':', 1);
  return quote_into_slot(n, text, QUOTE_TO_NUL, &o);
}

char *quote_slot_custom_len(int n, const char *opening_mark,
                            const char *closing_mark, const char *text,
                            size_t length) {
  QuoteOptions o = custom_options(opening_mark, closing_mark);
  return quote_into_slot(n, text, length, &o);
}

char *quote_slot_custom(int n, const char *opening_mark,
                        const char *closing_mark, const char *text) {
  return quote_slot_custom_len(n, opening_mark, closing_mark, text,
                               QUOTE_TO_NUL);
}

char *quote_custom(const char *opening_mark, const char *closing_mark,
                   const char *text) {
  return quote_slot_custom_len(0, opening_mark, closing_mark, text,
                               QUOTE_TO_NUL);
}

char *quote_custom_len(const char *opening_mark, const char *closing_mark,
                       const char *text, size_t length) {
  return quote_slot_custom_len(0, opening_mark, closing_mark, text, length);
}

char *quote_slot_for_message_len(int n, const char *text, size_t length) {
  return quote_into_slot(n, text, length, &message_quote_options);
}

// The message options are constant, so changes to the defaults never alter how messages quote.
char *quote_for_message_len(const char *text, size_t length) {
  return quote_into_slot(0, text, length, &message_quote_options);
}

char *quote_slot_for_message(int n, const char *text) {
  return quote_into_slot(n, text, QUOTE_TO_NUL, &message_quote_options);
}

char *quote_for_message(const char *text) {
  return quote_into_slot(0, text, QUOTE_TO_NUL, &message_quote_options);
}
