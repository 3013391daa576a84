#pragma once
#include <string>
#include <string_view>

#include "common/error.h"

namespace vl {

inline constexpr size_t MAX_DRAFT_CHARS = 8000;
inline constexpr unsigned ENHANCE_MAX_TOKENS = 2048;

struct ChatMessage {
  std::string role;
  std::string content;
};

struct MessagesRequest {
  std::string model;
  unsigned max_tokens = ENHANCE_MAX_TOKENS;
  std::string system;
  ChatMessage message; // the request always carries exactly one message
};

// Every text that instructs the model; pure and stateless.
namespace PromptLibrary {
extern const std::string_view BASE_SYSTEM;
extern const std::string_view DRAFT_GUARD;
extern const std::string_view USER_TEMPLATE;

// Exact, case-sensitive: "code", "concise", "verbose"; anything else is the default block.
std::string_view preset_block(std::string_view name);

// Error "Prompt too long ({} chars). Max 8000." when the draft has more than 8000 code points.
Result<MessagesRequest> build_request(std::string_view model, std::string_view preset, std::string_view draft);
// The same request with a system prompt the user wrote in place of the base prompt and block;
// the draft guard still closes it.
Result<MessagesRequest> build_custom_request(std::string_view model, std::string_view system, std::string_view draft);
} // namespace PromptLibrary

} // namespace vl
