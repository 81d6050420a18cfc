#pragma once
// Unicode character properties from the system's tables.

namespace kivo_desktop::sys {

// The White_Space property (CR, LF, TAB, VT, FF, NEL and the space, line and paragraph
// separators).
bool is_white_space(char32_t c);
// The Alphabetic property (letters, and marks such as vowel signs that are part of one), or
// a number of category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

}  // namespace kivo_desktop::sys
