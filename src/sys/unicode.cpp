#include "sys/unicode.h"

#include <glib.h>
#include <unicode/uchar.h>

namespace kivo_desktop::sys {

bool is_white_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR: return true;
    default: return false;
  }
}

bool is_alphanumeric(char32_t c) {
  // Alphabetic is more than the letters: it holds the vowel signs of many scripts and the
  // circled letters too, and GLib has no such property.
  auto ch = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(ch, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(ch)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

}  // namespace kivo_desktop::sys
