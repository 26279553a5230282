// Checked allocation: every operation returns usable memory or ends the
// process with "memory exhausted" and failure_exit_status.  A null result
// comes back only where a zero-size request released the block passed in.
#pragma once

#include <cstddef>

// Status with which support code ends the process on a fatal failure:
// 1 at load time; the program sets it before registering its exit check.
extern int failure_exit_status;

[[noreturn]] void die_out_of_memory();

void *alloc_or_die(size_t n);
void *alloc_zeroed_or_die(size_t n);
void *alloc_zeroed_array_or_die(size_t n, size_t s);
void *alloc_array_or_die(size_t n, size_t s);
void *alloc_array_nonnull_or_die(size_t n, size_t s);
void *resize_or_die(void *p, size_t n);
void *resize_nonnull_or_die(void *p, size_t n);
void *resize_array_or_die(void *p, size_t n, size_t s);
void *resize_array_nonnull_or_die(void *p, size_t n, size_t s);
void *grow_buffer_or_die(void *p, size_t *n);
void *grow_vector_or_die(void *p, size_t *n, size_t s);
// Counts and sizes are signed; max_count < 0 means no maximum.  The largest
// count or byte size ever requested is GROW_ARRAY_LIMIT.
constexpr ptrdiff_t GROW_ARRAY_LIMIT = 2147483647;
void *grow_array_or_die(void *p, ptrdiff_t *n, ptrdiff_t min_growth,
                        ptrdiff_t max_count, ptrdiff_t s);
void *dup_bytes_or_die(const void *src, size_t n);
void *dup_bytes_terminated_or_die(const void *src, size_t n);
char *dup_string_or_die(const char *text);
