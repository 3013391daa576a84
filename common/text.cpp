/*
 * UTF-8 helpers built on utf8_decode, which reads one code point and reports its byte length so
 * the other functions can step through text; a malformed sequence yields U+FFFD with a length of
 * one byte. Validity, trimming, tails and display cuts all walk text this way, telling a real
 * encoded U+FFFD apart from a decoding failure by its three bytes. debug_path and http_reason are
 * standalone formatting helpers.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdio>

namespace vl {

char32_t utf8_decode(std::string_view s, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // Precondition: i < s.size(); the lead byte is read without a bounds check.
  const unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  size_t n = 0;
  char32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else
    return 0xFFFD;
  // A sequence that would run past the end fails with len still 1.
  if (i + n > s.size()) return 0xFFFD;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0xFFFD;
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Reject overlong forms, surrogates and values past U+10FFFF.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0xFFFD;
  // len is set only here, so after a failure callers advance one byte and re-read the bytes that
  // follow, each invalid byte counting once.
  len = n;
  return cp;
}

size_t utf8_length(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    utf8_decode(s, i, len);
    ++count;
  }
  return count;
}

bool utf8_valid(std::string_view s) {
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    const char32_t c = utf8_decode(s, i, len);
    // A decoded U+FFFD is a failure unless the input really held its three-byte encoding EF BF BD.
    if (c == 0xFFFD && !(len == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trim_unicode(std::string_view s) {
  size_t start = 0, len = 0;
  while (start < s.size()) {
    const char32_t c = utf8_decode(s, start, len);
    if (!is_unicode_space(c)) break;
    start += len;
  }
  size_t end = start;
  for (size_t i = start; i < s.size(); i += len) {
    const char32_t c = utf8_decode(s, i, len);
    // end moves past each non-space code point only, so trailing spaces stay outside it; for "  ab
    // " start is 2 and end is 4.
    if (!is_unicode_space(c)) end = i + len;
  }
  return s.substr(start, end - start);
}

std::string_view utf8_tail(std::string_view s, size_t n) {
  size_t total = utf8_length(s);
  if (total <= n) return s;
  // Example: five code points with n = 2 skip three, each decoded only to step over its bytes.
  size_t skip = total - n, i = 0, len = 0;
  while (skip-- > 0) {
    utf8_decode(s, i, len);
    i += len;
  }
  return s.substr(i);
}

std::string debug_path(const std::string* path) {
  if (!path) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *path) {
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '"': out += "\\\""; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\")";
}

std::string_view http_reason(long status) {
  switch (status) {
  case 100: return "Continue";
  case 101: return "Switching Protocols";
  case 102: return "Processing";
  case 103: return "Early Hints";
  case 200: return "OK";
  case 201: return "Created";
  case 202: return "Accepted";
  case 203: return "Non Authoritative Information";
  case 204: return "No Content";
  case 205: return "Reset Content";
  case 206: return "Partial Content";
  case 207: return "Multi-Status";
  case 208: return "Already Reported";
  case 226: return "IM Used";
  case 300: return "Multiple Choices";
  case 301: return "Moved Permanently";
  case 302: return "Found";
  case 303: return "See Other";
  case 304: return "Not Modified";
  case 305: return "Use Proxy";
  case 307: return "Temporary Redirect";
  case 308: return "Permanent Redirect";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 402: return "Payment Required";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 406: return "Not Acceptable";
  case 407: return "Proxy Authentication Required";
  case 408: return "Request Timeout";
  case 409: return "Conflict";
  case 410: return "Gone";
  case 411: return "Length Required";
  case 412: return "Precondition Failed";
  case 413: return "Payload Too Large";
  case 414: return "URI Too Long";
  case 415: return "Unsupported Media Type";
  case 416: return "Range Not Satisfiable";
  case 417: return "Expectation Failed";
  case 418: return "I'm a teapot";
  case 421: return "Misdirected Request";
  case 422: return "Unprocessable Entity";
  case 423: return "Locked";
  case 424: return "Failed Dependency";
  case 426: return "Upgrade Required";
  case 428: return "Precondition Required";
  case 429: return "Too Many Requests";
  case 431: return "Request Header Fields Too Large";
  case 451: return "Unavailable For Legal Reasons";
  case 500: return "Internal Server Error";
  case 501: return "Not Implemented";
  case 502: return "Bad Gateway";
  case 503: return "Service Unavailable";
  case 504: return "Gateway Timeout";
  case 505: return "HTTP Version Not Supported";
  case 506: return "Variant Also Negotiates";
  case 507: return "Insufficient Storage";
  case 508: return "Loop Detected";
  case 510: return "Not Extended";
  case 511: return "Network Authentication Required";
  // Codes not listed, such as 306, fall here.
  default: return "<unknown status code>";
  }
}

std::string display_text(std::string_view s, size_t max_chars) {
  std::string out;
  // At most four bytes for each kept code point, plus the three bytes of the ellipsis.
  out.reserve(std::min(s.size(), max_chars * 4) + 3);
  size_t chars = 0;
  for (size_t i = 0; i < s.size();) {
    // Checked before decoding, so the ellipsis is added only when text remains past max_chars code
    // points; text of exactly max_chars gets none.
    if (chars == max_chars) {
      out += "…";
      break;
    }
    size_t len = 1;
    const char32_t c = utf8_decode(s, i, len);
    if (c == 0xFFFD && !(len == 3 && s.compare(i, 3, "\xEF\xBF\xBD") == 0))
      out += "\xEF\xBF\xBD";
    else
      out.append(s, i, len);
    i += len;
    ++chars;
  }
  return out;
}

} // namespace vl
