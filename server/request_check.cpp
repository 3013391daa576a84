#include "server/request_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/endpoints.h"
#include "engine/messages.h"

namespace vl::server {

namespace {

using ojson = nlohmann::ordered_json;

// What the engine puts around a draft, learnt from the engine itself.
struct Shape {
  std::array<std::string, 4> presets{"default", "concise", "verbose", "code"};
  std::array<std::string, 4> systems;
  std::string before_draft, after_draft, closing_tag, closing_tag_escaped;
  // Per preset, the body the engine writes up to its user message's text; empty when the
  // engine's bodies are not shaped so.
  std::array<std::string, 4> heads;

  Shape() {
    for (size_t i = 0; i < presets.size(); ++i)
      systems[i] = PromptLibrary::build_request(ENHANCE_MODEL, presets[i], "")->system;
    const std::string empty = PromptLibrary::build_request(ENHANCE_MODEL, "default", "")->message.content;
    const std::string one = PromptLibrary::build_request(ENHANCE_MODEL, "default", "x")->message.content;
    size_t at = 0;
    while (at < empty.size() && empty[at] == one[at]) ++at;
    before_draft = empty.substr(0, at);
    after_draft = empty.substr(at);
    // The one thing the engine escapes in a draft: the block's own closing tag.
    closing_tag = after_draft.substr(after_draft.find('<'));
    const std::string esc = PromptLibrary::build_request(ENHANCE_MODEL, "default", closing_tag)->message.content;
    closing_tag_escaped = esc.substr(before_draft.size(), esc.size() - before_draft.size() - after_draft.size());
    for (size_t i = 0; i < presets.size(); ++i) heads[i] = head_of(presets[i]);
  }

  // Learnt from two drafts, the second with what a JSON string escapes, and kept only when
  // both bodies are that head, the message's text as JSON, then kTail.
  std::string head_of(const std::string& preset) const {
    std::string head;
    for (const std::string& draft : {std::string("x"), "\"\\\n\u00e9\u2028\x01" + closing_tag}) {
      auto req = PromptLibrary::build_request(ENHANCE_MODEL, preset, draft);
      auto body = req ? write_messages_body(*req) : Result<std::string>(Error("no request"));
      if (!body) return {};
      const std::string text = ojson(req->message.content).dump();
      if (body->size() < text.size() + kTail.size() || !body->ends_with(text + std::string(kTail))) return {};
      const std::string h = body->substr(0, body->size() - text.size() - kTail.size());
      if (!head.empty() && h != head) return {};
      head = h;
    }
    return head;
  }
  static constexpr std::string_view kTail = "}]}";
};

const Shape& shape() {
  static const Shape s;
  return s;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::optional<Refusal> check_members(const ojson& j, const std::vector<std::string>& expected, const char* what) {
  std::vector<std::string> got;
  for (const auto& item : j.items()) got.push_back(item.key());
  for (const auto& name : got)
    if (std::find(expected.begin(), expected.end(), name) == expected.end())
      return foreign_request(std::string("unexpected member \"") + name + "\"" + what);
  if (got.size() != expected.size()) return foreign_request(std::string("a member is missing") + what);
  if (got != expected) return foreign_request(std::string("members out of order") + what);
  return std::nullopt;
}

// The draft inside the user message's text; none when the text is not the engine's frame.
std::optional<std::string> draft_in(const std::string& content, const Shape& s) {
  if (content.size() < s.before_draft.size() + s.after_draft.size() || content.rfind(s.before_draft, 0) != 0 ||
      content.compare(content.size() - s.after_draft.size(), s.after_draft.size(), s.after_draft) != 0)
    return std::nullopt;
  const std::string escaped =
      content.substr(s.before_draft.size(), content.size() - s.before_draft.size() - s.after_draft.size());
  return replace_all(escaped, s.closing_tag_escaped, s.closing_tag);
}

// Whether `body` is exactly what the engine writes for a preset and some draft, reading only
// the message's text: the same answer as parsing all of it, without re-reading the system
// prompt (most of the body) for every request.
bool written_by_engine(std::string_view body, const Shape& s) {
  for (size_t i = 0; i < s.presets.size(); ++i) {
    const std::string& head = s.heads[i];
    if (head.empty() || body.size() < head.size() + Shape::kTail.size() || !body.starts_with(head) ||
        !body.ends_with(Shape::kTail))
      continue;
    const std::string_view text = body.substr(head.size(), body.size() - head.size() - Shape::kTail.size());
    const ojson content = ojson::parse(text, nullptr, /*allow_exceptions=*/false);
    if (content.is_discarded() || !content.is_string()) return false;
    const auto draft = draft_in(content.get_ref<const std::string&>(), s);
    if (!draft) return false;
    const auto rebuilt = PromptLibrary::build_request(ENHANCE_MODEL, s.presets[i], *draft);
    if (!rebuilt) return false;
    try {
      return ojson(rebuilt->message.content).dump() == text; // as strict as the engine's own dump
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

} // namespace

std::optional<Refusal> check_transfer_coding(const std::vector<std::string_view>& values, unsigned version) {
  if (values.empty()) return std::nullopt;
  std::string_view te = values.front();
  while (!te.empty() && (te.front() == ' ' || te.front() == '\t')) te.remove_prefix(1);
  while (!te.empty() && (te.back() == ' ' || te.back() == '\t')) te.remove_suffix(1);
  const bool chunked = te.size() == 7 && std::equal(te.begin(), te.end(), "chunked", [](char a, char b) {
                         return std::tolower(static_cast<unsigned char>(a)) == b;
                       });
  if (values.size() > 1 || !chunked || version < 11) return malformed("the only transfer coding taken is chunked");
  return std::nullopt;
}

std::optional<Refusal> check_request_body(std::string_view body) {
  const Shape& s = shape();
  if (written_by_engine(body, s)) return std::nullopt;
  // Otherwise read in full, to say what is wrong (or accept what the short path missed).
  const ojson j = ojson::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return foreign_request("the body is not JSON");
  if (!j.is_object()) return foreign_request("the body is not a JSON object");
  if (auto r = check_members(j, {"model", "max_tokens", "system", "messages"}, "")) return r;
  if (!j["model"].is_string() || j["model"].get<std::string>() != ENHANCE_MODEL)
    return foreign_request("unexpected model");
  if (!j["max_tokens"].is_number_unsigned() || j["max_tokens"].get<unsigned long>() != ENHANCE_MAX_TOKENS)
    return foreign_request("unexpected max_tokens");
  const auto& system = j["system"];
  const auto preset =
      std::find(s.systems.begin(), s.systems.end(), system.is_string() ? system.get<std::string>() : "");
  if (preset == s.systems.end()) return foreign_request("not one of Veltrik's system prompts");
  const auto& messages = j["messages"];
  if (!messages.is_array() || messages.size() != 1) return foreign_request("exactly one message expected");
  const auto& msg = messages[0];
  if (!msg.is_object()) return foreign_request("the message is not an object");
  if (auto r = check_members(msg, {"role", "content"}, " in the message")) return r;
  if (msg["role"] != "user") return foreign_request("the message must be the user's");
  if (!msg["content"].is_string()) return foreign_request("the message's content is not text");
  const auto draft = draft_in(msg["content"].get_ref<const std::string&>(), s);
  if (!draft) return foreign_request("not Veltrik's user message");
  const auto& preset_name = s.presets[static_cast<size_t>(preset - s.systems.begin())];
  auto rebuilt = PromptLibrary::build_request(ENHANCE_MODEL, preset_name, *draft);
  if (!rebuilt) return draft_too_long(rebuilt.error().message());
  auto expected = write_messages_body(*rebuilt);
  if (!expected || *expected != body) return foreign_request("not written the way Veltrik writes it");
  return std::nullopt;
}

} // namespace vl::server
