#pragma once
// The judgements a rule's candidate goes through after its pattern matched: check digits,
// stand-ins and the strength of a value found by name alone.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vl::scan {

// Shannon entropy of the bytes, in bits per byte.
double entropy(std::string_view s);

// A stand-in a person wrote instead of a credential: "xxxx", "****", "abcdef", "123456",
// "…EXAMPLE…", "your_token_here", "####".
bool placeholder(std::string_view s);

// GitHub's and npm's tokens: prefix, 30 base62 characters, then the CRC32 of those 30 as six
// base62 digits.
bool crc32_base62_valid(std::string_view token);

// An age secret key: bech32 with its checksum.
bool bech32_valid(std::string_view key);

// A signed JSON Web Token: its header is a JSON object with an algorithm other than "none".
// A token after "Basic" (`before` ends with the text before it) is not one: that header
// carries user:password in base64, so it is a sample, not a login.
bool signed_jwt(std::string_view token, std::string_view before);

// Discord bot tokens open with the bot's numeric id in base64.
bool discord_token(std::string_view token);

bool aws_key_id(std::string_view s);
bool aws_secret(std::string_view s);
bool random_token(std::string_view s);

// "password@host" from a URL's user information.
bool url_password(std::string_view s);

// A value found only by the name it is given (password = …, Authorization: Bearer …):
// a credential unless it is a stand-in, a reference, or too short or too plain.
// `quoted` values are literals; bare ones may be names of variables.
bool named_value(std::string_view value, bool quoted);

// "user:password" from `curl -u` or a Basic authorization header (decoded).
bool user_password(std::string_view pair);

std::optional<std::string> base64_decode(std::string_view s);

} // namespace vl::scan
