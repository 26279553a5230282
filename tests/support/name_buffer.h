// A signal-name buffer filled with '#', so a test can see whether a call
// wrote into it and whether what it wrote is terminated.
#pragma once

#include <cstring>

#include "signal_names.h"

struct NameBuffer {
  char bytes[SIGNAL_NAME_BUFFER_SIZE];
  NameBuffer() { std::memset(bytes, '#', sizeof bytes); }
  bool untouched() const {
    for (char c : bytes)
      if (c != '#') return false;
    return true;
  }
  bool terminated() const {
    return std::memchr(bytes, '\0', sizeof bytes) != nullptr;
  }
};
