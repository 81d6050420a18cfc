#include "sys/unicode.h"

#include <glib.h>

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
  auto ch = static_cast<gunichar>(c);
  if (g_unichar_isalpha(ch)) return true;
  switch (g_unichar_type(ch)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER: return true;
    default: return false;
  }
}

}  // namespace kivo_desktop::sys
