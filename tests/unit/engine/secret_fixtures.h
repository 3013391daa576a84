#pragma once
// Credentials made from the vendors' published formats, with random values from a fixed
// seed: the same on every run, never a real key.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vl::test {

inline constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view kBase62 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view kUrlSafe = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
inline constexpr std::string_view kBase64 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
inline constexpr std::string_view kHex = "0123456789abcdef";
inline constexpr std::string_view kDigits = "0123456789";

class Random {
public:
  explicit Random(uint32_t seed = 20261217) : gen_(seed) {}
  std::string of(std::string_view alphabet, size_t n) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[pick(gen_)];
    return s;
  }
  std::string b62(size_t n) { return of(kBase62, n); }
  std::string hex(size_t n) { return of(kHex, n); }

private:
  std::mt19937 gen_;
};

inline std::string base62_fixed(uint32_t v, size_t width) {
  std::string out(width, '0');
  for (size_t i = width; i-- > 0; v /= 62) out[i] = kBase62[v % 62];
  return out;
}

// The CRC-32 of zip and PNG (reflected 0x04C11DB7, all ones in and out), bit by bit.
inline uint32_t crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// prefix_ + 30 random + CRC32 of those 30 in six base62 digits (GitHub, npm).
inline std::string checksummed_token(std::string_view prefix, Random& r) {
  const std::string body = r.b62(30);
  return std::string(prefix) + body + base62_fixed(crc32(body), 6);
}

// An age secret key: bech32 over 32 random bytes, as age-keygen writes it.
inline std::string age_secret_key(Random& r) {
  static constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  const std::string hrp = "age-secret-key-";
  std::vector<uint8_t> data;
  for (char c : r.of(kCharset, 52)) data.push_back(uint8_t(kCharset.find(c)));
  std::vector<uint8_t> values;
  for (char c : hrp) values.push_back(uint8_t(c) >> 5);
  values.push_back(0);
  for (char c : hrp) values.push_back(uint8_t(c) & 31);
  values.insert(values.end(), data.begin(), data.end());
  values.insert(values.end(), 6, 0);
  uint32_t chk = 1;
  for (uint8_t v : values) {
    const uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    constexpr std::array<uint32_t, 5> kGen = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    for (size_t i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= kGen[i];
  }
  chk ^= 1;
  std::string out = "AGE-SECRET-KEY-1";
  for (uint8_t v : data) out += char(std::toupper(kCharset[v]));
  for (int i = 0; i < 6; ++i) out += char(std::toupper(kCharset[(chk >> (5 * (5 - i))) & 31]));
  return out;
}

// Standard base64 with padding, for Basic headers and Kubernetes Secret data.
inline std::string base64(std::string_view in) {
  static constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? uint8_t(in[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kStd[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// The URL-safe alphabet, no padding, as Discord writes a bot's id.
inline std::string base64url(std::string_view in) {
  std::string out = base64(in);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

} // namespace vl::test
