// Templates for mkstemp and mkdtemp below TMPDIR, which CTest points into
// the build tree, or below /tmp when it is not set.
#pragma once

#include <cstdlib>
#include <string>

// TMPDIR/stemXXXXXX, to be handed to mkstemp or mkdtemp as data().
inline std::string temp_template(const char *stem) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "XXXXXX";
}
