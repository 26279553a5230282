// Checked allocation.  Each operation hands its request to the C library's
// allocator and turns a refusal into die_out_of_memory, so callers never test
// for null except where a zero-size request has released their block.
#include "alloc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "diagnostic.h"
#include "i18n.h"

int failure_exit_status = 1;

void die_out_of_memory() {
  print_error(0, "%s", translate("memory exhausted"));
  if (failure_exit_status != 0) exit(failure_exit_status);
  abort();
}

namespace {

// Returns r, or dies when r is null and the request was not one that
// legitimately releases the block (null_allowed).
void *checked(void *r, bool null_allowed) {
  if (r == nullptr && !null_allowed) die_out_of_memory();
  return r;
}

}  // namespace

void *alloc_or_die(size_t n) {
  return checked(malloc(n), false);
}

void *alloc_zeroed_or_die(size_t n) {
  return checked(calloc(n, 1), false);
}

void *alloc_zeroed_array_or_die(size_t n, size_t s) {
  return checked(calloc(n, s), false);
}

void *alloc_array_or_die(size_t n, size_t s) {
  return checked(reallocarray(nullptr, n, s), false);
}

void *alloc_array_nonnull_or_die(size_t n, size_t s) {
  if (n == 0 || s == 0) n = s = 1;
  return alloc_array_or_die(n, s);
}

void *resize_or_die(void *p, size_t n) {
  // realloc(p, 0) frees a non-null p and gives null.
  return checked(realloc(p, n), p != nullptr && n == 0);
}

void *resize_nonnull_or_die(void *p, size_t n) {
  return resize_or_die(p, n == 0 ? 1 : n);
}

void *resize_array_or_die(void *p, size_t n, size_t s) {
  return checked(reallocarray(p, n, s), p != nullptr && (n == 0 || s == 0));
}

void *resize_array_nonnull_or_die(void *p, size_t n, size_t s) {
  if (n == 0 || s == 0) n = s = 1;
  return resize_array_or_die(p, n, s);
}

namespace {

// Growth by half plus one: n + n/2 + 1, dying when it does not fit in size_t.
size_t grown_count(size_t n) {
  size_t sum;
  if (__builtin_add_overflow(n, n / 2 + 1, &sum)) die_out_of_memory();
  return sum;
}

}  // namespace

void *grow_buffer_or_die(void *p, size_t *n) {
  size_t size = p == nullptr ? (*n == 0 ? 64 : *n) : grown_count(*n);
  void *r = checked(reallocarray(p, size, 1), false);
  *n = size;
  return r;
}

void *grow_vector_or_die(void *p, size_t *n, size_t s) {
  size_t count;
  void *r;
  if (p == nullptr) {
    count = *n;
    if (count == 0) {
      // A first allocation sized by element needs a non-zero element size;
      // anything else is a caller's contract violation.
      if (s == 0) abort();
      count = 64 / s == 0 ? 1 : 64 / s;
    }
    r = checked(reallocarray(nullptr, count, s), false);
  } else {
    count = grown_count(*n);
    r = checked(reallocarray(p, count, s), s == 0);
  }
  *n = count;
  return r;
}

namespace {

// The general growth works with signed counts and sizes bounded by
// GROW_ARRAY_LIMIT on every platform: a value above it counts as overflow.
bool limited_add(ptrdiff_t a, ptrdiff_t b, ptrdiff_t *sum) {
  return __builtin_add_overflow(a, b, sum) || *sum > GROW_ARRAY_LIMIT;
}

bool limited_mul(ptrdiff_t a, ptrdiff_t b, ptrdiff_t *product) {
  return __builtin_mul_overflow(a, b, product) || *product > GROW_ARRAY_LIMIT;
}

}  // namespace

// A non-negative max_count is a hard bound: the 64-byte minimum is only a
// way to avoid tiny blocks, so it gives way to a maximum below 64 / s
// elements rather than hand back more elements than the caller can index.
void *grow_array_or_die(void *p, ptrdiff_t *n, ptrdiff_t min_growth,
                        ptrdiff_t max_count, ptrdiff_t s) {
  if (s < 1) abort();  // an element has at least one byte
  ptrdiff_t old = *n;
  ptrdiff_t count;
  if (limited_add(old, old / 2, &count)) count = GROW_ARRAY_LIMIT;
  if (max_count >= 0 && count > max_count) count = max_count;

  ptrdiff_t bytes;
  if (limited_mul(count, s, &bytes)) {
    count = GROW_ARRAY_LIMIT / s;
    bytes = count * s;
  } else if (bytes < 64) {
    count = 64 / s;
    if (max_count >= 0 && count > max_count) count = max_count;
    bytes = count * s;
  }

  if (count - old < min_growth) {
    if (limited_add(old, min_growth, &count)) die_out_of_memory();
    if (max_count >= 0 && count > max_count) die_out_of_memory();
    if (limited_mul(count, s, &bytes)) die_out_of_memory();
  }

  void *r = realloc(p, static_cast<size_t>(bytes));
  // A null result is fine only when a zero-byte request released p.
  if (r == nullptr && (p == nullptr || bytes != 0)) die_out_of_memory();
  *n = count;
  return r;
}

void *dup_bytes_or_die(const void *src, size_t n) {
  void *r = alloc_or_die(n);
  if (n != 0) memcpy(r, src, n);
  return r;
}

void *dup_bytes_terminated_or_die(const void *src, size_t n) {
  // n + 1 wrapping to 0 would give a block too small for the terminator;
  // such a request can never be met, so it counts as exhaustion.
  if (n == SIZE_MAX) die_out_of_memory();
  char *r = static_cast<char *>(alloc_or_die(n + 1));
  if (n != 0) memcpy(r, src, n);
  r[n] = '\0';
  return r;
}

char *dup_string_or_die(const char *text) {
  return static_cast<char *>(dup_bytes_or_die(text, strlen(text) + 1));
}
