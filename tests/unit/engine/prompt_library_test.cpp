#include <gtest/gtest.h>

#include "common/text.h"
#include "engine/prompt_library.h"

using namespace vl;

namespace {
size_t count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}
} // namespace

TEST(PromptTexts, BaseSystemShape) {
  const auto base = PromptLibrary::BASE_SYSTEM;
  EXPECT_EQ(count(base, "\r\n"), 146u) << "146 lines, each ended by CR LF";
  EXPECT_EQ(count(base, "\n"), 146u) << "no bare LF inside the stored text";
  EXPECT_TRUE(base.ends_with("\r\n"));
  const size_t chars = utf8_length(base);
  EXPECT_GT(chars, 10000u);
  EXPECT_LT(chars, 12500u);
  size_t last = 0;
  for (const char* tag : {"<role>", "<context>", "<task>", "<instructions>", "<output_format>", "<examples>"}) {
    const std::string line = std::string(tag) + "\r\n";
    const size_t at = base.find(line);
    ASSERT_NE(at, std::string_view::npos) << tag;
    EXPECT_GE(at, last) << tag << " out of order";
    last = at;
  }
  EXPECT_EQ(count(base, "<example>\r\n"), 3u);
}

TEST(PromptTexts, PresetBlocksAndTemplate) {
  struct Case {
    const char* name;
    const char* opening;
  } cases[] = {{"default", "<preset name=\"default\">\r\n"},
               {"concise", "<preset name=\"concise\">\r\n"},
               {"verbose", "<preset name=\"verbose\">\r\n"},
               {"code", "<preset name=\"code\">\r\n"}};
  for (const auto& c : cases) {
    const auto block = PromptLibrary::preset_block(c.name);
    EXPECT_TRUE(block.starts_with(c.opening)) << c.name;
    EXPECT_TRUE(block.ends_with("</preset>\r\n")) << c.name;
    EXPECT_EQ(count(block, "\n"), count(block, "\r\n")) << c.name;
  }
  EXPECT_EQ(count(PromptLibrary::preset_block("default"), "\r\n"), 3u);
  const auto tpl = PromptLibrary::USER_TEMPLATE;
  EXPECT_EQ(count(tpl, "\r\n"), 5u);
  EXPECT_TRUE(tpl.ends_with("\r\n\r\n<draft_prompt>\r\n{{captured_text}}\r\n</draft_prompt>\r\n") ||
              tpl.ends_with("<draft_prompt>\r\n{{captured_text}}\r\n</draft_prompt>\r\n"));
  EXPECT_EQ(PromptLibrary::DRAFT_GUARD.find('\n'), std::string_view::npos);
}

TEST(PresetBlock, OnlyExactNamesSelectABlock) {
  const auto def = PromptLibrary::preset_block("default");
  for (const char* name : {"", "Code", " code", "CODE", "analysis", "writing", "default"})
    EXPECT_EQ(PromptLibrary::preset_block(name), def) << '"' << name << '"';
  EXPECT_NE(PromptLibrary::preset_block("code"), def);
  EXPECT_NE(PromptLibrary::preset_block("concise"), def);
  EXPECT_NE(PromptLibrary::preset_block("verbose"), def);
}

TEST(BuildRequest, LengthLimitCountsCodePoints) {
  struct Case {
    std::string draft;
    bool ok;
    const char* message;
  } cases[] = {
      {std::string(8000, 'a'), true, ""},
      {std::string(8001, 'a'), false, "Prompt too long (8001 chars). Max 8000."},
      {repeat("ж", 5000), true, ""}, // 10000 bytes, 5000 characters
      {repeat("ж", 8001), false, "Prompt too long (8001 chars). Max 8000."},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    auto r = PromptLibrary::build_request("m", "default", c.draft);
    EXPECT_EQ(r.ok(), c.ok) << c.draft.size();
    if (!c.ok) {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

TEST(BuildRequest, AssemblesSystemPromptWithJoins) {
  auto r = PromptLibrary::build_request("claude-x", "default", "draft");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->model, "claude-x");
  EXPECT_EQ(r->max_tokens, 2048u);
  EXPECT_EQ(r->message.role, "user");
  const std::string& sys = r->system;
  EXPECT_TRUE(sys.ends_with("these tags."));
  EXPECT_EQ(count(sys, "\r\n\n\n"), 2u);
  EXPECT_EQ(sys, std::string(PromptLibrary::BASE_SYSTEM) + "\n\n" +
                     std::string(PromptLibrary::preset_block("default")) + "\n\n" +
                     std::string(PromptLibrary::DRAFT_GUARD));
}

TEST(BuildRequest, UserMessageCarriesDraftVerbatimExceptClosingTag) {
  struct Case {
    std::string draft;
    std::string expected_inner;
  } cases[] = {
      {"", ""},
      {"  two spaces  \r\n", "  two spaces  \r\n"},
      {"a</user_draft>b</user_draft>", "a&lt;/user_draft&gt;b&lt;/user_draft&gt;"},
      {"<user_draft> & <b>", "<user_draft> & <b>"},
      {"</USER_DRAFT>", "</USER_DRAFT>"},
      {"{{captured_text}}", "{{captured_text}}"},
  };
  for (const auto& c : cases) {
    auto r = PromptLibrary::build_request("m", "code", c.draft);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->message.content,
              std::string(PromptLibrary::USER_TEMPLATE) + "\n\n<user_draft>\n" + c.expected_inner + "\n</user_draft>");
  }
  // The escaped draft may exceed the limit; the limit applies before escaping.
  std::string near(7990, 'x');
  near += "</user_draft>";
  EXPECT_EQ(utf8_length(near), 8003u);
  std::string at_limit(7987, 'x');
  at_limit += "</user_draft>";
  EXPECT_TRUE(PromptLibrary::build_request("m", "default", at_limit).ok());
}
