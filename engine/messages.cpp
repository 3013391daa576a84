#include "engine/messages.h"

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace vl {

Result<std::string> write_messages_body(const MessagesRequest& req) {
  try {
    nlohmann::ordered_json msg;
    msg["role"] = req.message.role;
    msg["content"] = req.message.content;
    nlohmann::ordered_json body;
    body["model"] = req.model;
    body["max_tokens"] = req.max_tokens;
    body["system"] = req.system;
    body["messages"] = nlohmann::ordered_json::array({msg});
    return body.dump();
  } catch (const std::exception& e) {
    return Error(e.what()).wrap("serialize request");
  }
}

Result<std::string> read_messages_reply(const HttpOutcome& reply) {
  if (reply.read_error) return reply.read_error->wrap("read response body");
  const std::string& body = reply.body;
  if (reply.status < 200 || reply.status > 299) {
    const auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (j.is_object()) {
      // An empty message would reach people as a blank failure: fall through to what else the body says.
      if (auto m = j.find("message"); m != j.end() && m->is_string() && !m->get_ref<const std::string&>().empty())
        return Error(m->get<std::string>());
      // nlohmann::json keeps object members sorted by name: the compact form is alphabetical.
      if (auto e = j.find("error"); e != j.end())
        return Error(e->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // The whole body, but as valid UTF-8: error texts travel to pages and JSON payloads.
    return Error("HTTP " + std::to_string(reply.status) + " " + std::string(http_reason(reply.status)) + ": " +
                 display_text(body, body.size()));
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const std::exception& e) {
    // The parser quotes the bytes it stopped at, raw and as long as the token: keep it short and valid.
    return Error(display_text(e.what())).wrap("parse json");
  }
  if (!j.is_object()) return Error("no content array");
  auto content = j.find("content");
  if (content == j.end() || !content->is_array()) return Error("no content array");
  std::string out;
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    if (type == block.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
    auto text = block.find("text");
    if (text != block.end() && text->is_string()) out += text->get_ref<const std::string&>();
  }
  if (out.empty()) return Error("empty response");
  return out;
}

} // namespace vl
