// Signal names and numbers.  Names are written without the SIG prefix.
#pragma once

#include <cstddef>
#include <cstdint>

struct SignalNameEntry {
  int32_t number;
  char name[8];
};

constexpr size_t SIGNAL_TABLE_ROWS = 35;
extern const SignalNameEntry signal_name_table[SIGNAL_TABLE_ROWS];

// Every caller passes a name buffer of this size.
constexpr size_t SIGNAL_NAME_BUFFER_SIZE = 19;

// Reads a --signal operand: a number (exit-status values fold to their
// signal), a name in any case, with or without SIG, or a real-time form.
// Returns the number with its canonical name in name_buffer, or -1 after
// reporting "%s: invalid signal".  An operand with a byte beyond printable
// ASCII loads a deferred locale first.
int signal_from_operand(const char *operand, char *name_buffer);
// 0 with the number in *number, or -1 with -1 stored.  No case folding.
int signal_number_from_name(const char *name, int *number);
// 0 with the canonical name in name_buffer, or -1 leaving it untouched.
int signal_name_from_number(int number, char *name_buffer);
