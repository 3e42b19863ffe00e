// Upper/lower-case mapping for the case filters: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters (the scripts prompts commonly
// carry); other characters are left as they are.
#pragma once

namespace tessil::liquid {

char32_t to_upper(char32_t c) noexcept;
char32_t to_lower(char32_t c) noexcept;

}  // namespace tessil::liquid
