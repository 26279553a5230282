// Message lookup shared by every module: texts are looked up in the current
// text domain (the program makes it "basekit"), category LC_MESSAGES, once
// a deferred locale has been loaded.
// xgettext is run with --keyword=translate --keyword=N_.
#pragma once

#include <libintl.h>
#include <locale.h>

#include "locale_setup.h"

inline const char *translate(const char *msgid) {
  need_locale();
  return dcgettext(nullptr, msgid, LC_MESSAGES);
}

// Marks a text for extraction where it is translated later, not at this place.
#define N_(text) text
