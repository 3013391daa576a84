#pragma once
// The Messages API's wire format, shared by the desktop client and the team service: the
// request body the engine writes and the reply text it reads.
#include <string>

#include "common/error.h"
#include "engine/prompt_library.h"
#include "engine/transport.h"

namespace vl {

// Compact JSON body with members model, max_tokens, system, messages, in that order.
Result<std::string> write_messages_body(const MessagesRequest& req);

// The text of a Messages reply, or the failure the body or status tells.
Result<std::string> read_messages_reply(const HttpOutcome& reply);

} // namespace vl
