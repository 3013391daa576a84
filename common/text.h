#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vl {

// Number of Unicode code points in valid UTF-8 (invalid bytes count as one each).
size_t utf8_length(std::string_view s);
// True when the whole text is valid UTF-8.
bool utf8_valid(std::string_view s);
// Decodes the code point at s[i]; sets `len` to its byte length (1 for an invalid byte).
char32_t utf8_decode(std::string_view s, size_t i, size_t& len);
// Unicode White_Space property.
bool is_unicode_space(char32_t c);
// ASCII letters in lower case; every other byte as it is.
std::string ascii_lower(std::string_view s);
// Trims Unicode white space at both ends.
std::string_view trim_unicode(std::string_view s);
// The last `n` code points of `s` (all of it when shorter).
std::string_view utf8_tail(std::string_view s, size_t n);
// A path in debug notation: Some("...") with backslashes and quotes escaped, or None.
std::string debug_path(const std::string* path);
// The standard reason phrase of an HTTP status, "<unknown status code>" when none.
std::string_view http_reason(long status);

// Longest error text shown to a person (notification, pill, toast, status line).
inline constexpr size_t kDisplayTextMax = 300;
// `s` as valid UTF-8 (invalid bytes become U+FFFD), cut to `max_chars` code points with
// "…" at the end when longer.
std::string display_text(std::string_view s, size_t max_chars = kDisplayTextMax);

} // namespace vl
