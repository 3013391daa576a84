// The UTF-8 helpers against references: glibc's iconv for decoding, ICU for White_Space.
#include <iconv.h>
#include <unicode/uchar.h>

#include <optional>
#include <vector>

#include "common/text.h"
#include "fuzz/check.h"

namespace {

// Code points of `s` when it is valid UTF-8 in iconv's eyes.
std::optional<std::u32string> iconv_decode(std::string_view s) {
  // The converter is opened once and reused by every call; the next call resets its conversion
  // state, which an earlier failed conversion may have left partway through a sequence.
  static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Each code point takes at least one input byte and becomes four bytes of UTF-32, so four bytes
  // per input byte (plus four spare) always fits: 3 input bytes give 16 bytes of room.
  std::vector<char> out(s.size() * 4 + 4);
  char* in = const_cast<char*>(s.data());
  size_t in_left = s.size();
  char* o = out.data();
  size_t out_left = out.size();
  // A conversion error or unconsumed input, such as a sequence cut off at the end, both count as
  // invalid text.
  if (iconv(cd, &in, &in_left, &o, &out_left) == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  std::u32string cps;
  // The output pointer marks how far iconv wrote; each 4-byte little-endian unit is put back
  // together as one code point.
  for (const char* p = out.data(); p < o; p += 4) {
    const auto b = [&](int k) { return static_cast<char32_t>(static_cast<unsigned char>(p[k])); };
    cps.push_back(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
  }
  return cps;
}

// Plain UTF-8 encoding with no check for surrogates or values past U+10FFFF; it is only given code
// points that iconv produced. U+00E9: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving
// 0xA9.
std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how many trailing code points utf8_tail is asked for, 0 to 15; the rest
  // of the input is the text.
  const size_t tail_n = data[0] % 16;
  const std::string_view s = fuzz_text(data + 1, size - 1);
  const auto ref = iconv_decode(s);
  VL_PROPERTY(vl::utf8_valid(s) == ref.has_value(), "utf8_valid agrees with iconv");

  // Every decoding step is either one invalid byte or a sequence iconv decodes to the same code point.
  std::u32string steps;
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    const char32_t c = vl::utf8_decode(s, i, len);
    VL_PROPERTY(len >= 1 && len <= 4 && i + len <= s.size(), "step length");
    const auto one = iconv_decode(s.substr(i, len));
    // U+FFFD is ambiguous: it is either a real encoded U+FFFD (EF BF BD), checked against iconv
    // like any other code point, or the replacement for an invalid byte, which must advance
    // exactly one byte.
    if (c != 0xFFFD || s.substr(i, len) == "\xEF\xBF\xBD") {
      VL_PROPERTY(one && one->size() == 1 && (*one)[0] == c, "decoded code point agrees with iconv");
    } else {
      VL_PROPERTY(len == 1, "an invalid sequence advances one byte");
    }
    // Checked on every step, replacement characters included.
    VL_PROPERTY(vl::is_unicode_space(c) == static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))),
                "White_Space agrees with ICU");
    steps.push_back(c);
  }
  VL_PROPERTY(vl::utf8_length(s) == steps.size(), "utf8_length counts the steps");
  // The remaining checks compare against the reference decoding, so only valid text goes on.
  if (!ref) return 0;
  VL_PROPERTY(steps == *ref, "valid text decodes as iconv does");

  std::string tail;
  // The loop starts at the last tail_n code points, or at 0 when there are fewer: 5 code points
  // with tail_n 3 give k = 2, 3, 4.
  for (size_t k = ref->size() > tail_n ? ref->size() - tail_n : 0; k < ref->size(); ++k) tail += encode((*ref)[k]);
  VL_PROPERTY(vl::utf8_tail(s, tail_n) == tail, "utf8_tail is the last code points");

  // Trimming is done on the reference code points: a moves past leading White_Space and b moves
  // back over trailing White_Space. Text that is all spaces leaves a == b, so the expected result
  // is empty.
  size_t a = 0, b = ref->size();
  while (a < b && u_isUWhiteSpace(static_cast<UChar32>((*ref)[a]))) ++a;
  while (b > a && u_isUWhiteSpace(static_cast<UChar32>((*ref)[b - 1]))) --b;
  std::string trimmed;
  for (size_t k = a; k < b; ++k) trimmed += encode((*ref)[k]);
  VL_PROPERTY(vl::trim_unicode(s) == trimmed, "trim_unicode drops White_Space at both ends");
  return 0;
}
