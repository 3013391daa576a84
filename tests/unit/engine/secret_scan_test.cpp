#include <gtest/gtest.h>

#include <string>

#include "engine/guard_settings.h"
#include "engine/secret_scan.h"

using namespace vl;

namespace {

// Made-up material of the length a format needs; "F4ke" and "T3st" keep it obviously fake.
std::string fake(size_t n) {
  static const std::string filler = "F4keVeltrikT3stValue";
  std::string out;
  while (out.size() < n) out += filler;
  return out.substr(0, n);
}

const std::string kAwsId = "AKIAVELTRIKFAKE23456";
const std::string kJwtHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
const std::string kJwtPayload = "eyJzdWIiOiJmYWtlLXVzZXItNDIiLCJuYW1lIjoiVGVzdCBQZXJzb24ifQ";

struct Hit {
  std::string name;
  std::string text;
  std::string kind;
  size_t line;
};

std::vector<Hit> hits() {
  const std::string body = fake(64);
  return {
      {"rsa", "Fix this:\n-----BEGIN RSA PRIVATE KEY-----\n" + body + "\n-----END RSA PRIVATE KEY-----",
       "a private key", 2},
      {"rsa_encrypted",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,0A1B\n\n" + body,
       "a private key", 1},
      {"ec", "x\ny\n-----BEGIN EC PRIVATE KEY-----\r\n" + body, "a private key", 3},
      {"openssh", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + body, "a private key", 1},
      {"pkcs8", "-----BEGIN PRIVATE KEY-----\n" + body, "a private key", 1},
      {"pkcs8_encrypted", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + body, "a private key", 1},
      {"pgp", "-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\n\n" + body, "a private key", 1},
      {"pem_in_json", "{\n  \"private_key\": \"-----BEGIN PRIVATE KEY-----\\n" + body + "\\n\"\n}", "a private key", 2},
      {"aws_id_alone", "deploy with " + kAwsId + " please", "an AWS access key ID", 1},
      {"aws_id_then_secret", "[default]\naws_access_key_id = " + kAwsId + "\naws_secret_access_key = " + fake(40),
       "an AWS access key ID", 2},
      {"aws_secret_export", "cd app\nls\nexport AWS_SECRET_ACCESS_KEY=" + fake(40), "an AWS secret access key", 3},
      {"aws_secret_json", "{\"SecretAccessKey\": \"" + fake(40) + "\"}", "an AWS secret access key", 1},
      {"aws_temporary_id", "ASIAVELTRIKFAKE23456", "an AWS access key ID", 1},
      {"anthropic", "key: sk-ant-api03-" + fake(93) + "AA", "an Anthropic API key", 1},
      {"openai_project", "OPENAI_API_KEY=sk-proj-" + fake(20) + "T3BlbkFJ" + fake(20), "an OpenAI API key", 1},
      {"openai_legacy", "sk-" + fake(20) + "T3BlbkFJ" + fake(20), "an OpenAI API key", 1},
      {"openai_service", "sk-svcacct-" + fake(60), "an OpenAI API key", 1},
      {"github_classic", "token ghp_" + fake(36), "a GitHub token", 1},
      {"github_fine_grained", "github_pat_" + fake(22) + "_" + fake(59), "a GitHub token", 1},
      {"gitlab", "PRIVATE-TOKEN: glpat-" + fake(20), "a GitLab token", 1},
      {"slack_bot", "xoxb-123456789012-1234567890123-" + fake(24), "a Slack token", 1},
      {"slack_webhook", "https://hooks.slack.com/services/T0FAKE123/B0FAKE456/" + fake(24), "a Slack webhook URL", 1},
      {"stripe_secret", "Stripe: sk_live_" + fake(24), "a Stripe live secret key", 1},
      {"stripe_restricted", "rk_live_" + fake(30), "a Stripe live secret key", 1},
      {"google", "maps?key=AIza" + fake(35) + "&q=x", "a Google API key", 1},
      {"jwt", "Authorization: Bearer " + kJwtHeader + "." + kJwtPayload + "." + fake(43), "a JSON Web Token", 1},
      {"url_password", "DATABASE_URL=postgres://app:Zq8-f4ke-Pw@db.internal:5432/app", "a URL with a password", 1},
      {"first_by_position", "ghp_" + fake(36) + "\n" + kAwsId, "a GitHub token", 1},
  };
}

void PrintTo(const Hit& h, std::ostream* os) { *os << h.name; }

class Positive : public testing::TestWithParam<Hit> {};

TEST_P(Positive, NamesTheKindAndTheLine) {
  const auto& c = GetParam();
  auto hit = find_secret(c.text);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->kind, c.kind);
  EXPECT_EQ(hit->line, c.line);
}

INSTANTIATE_TEST_SUITE_P(SecretScan, Positive, testing::ValuesIn(hits()),
                         [](const auto& info) { return info.param.name; });

struct Miss {
  std::string name;
  std::string text;
};

std::vector<Miss> misses() {
  return {
      {"prose_akia", "AWS access key ids start with AKIA and are twenty characters long."},
      {"prose_begin_private_key", "Never paste the block that starts with BEGIN PRIVATE KEY into a chat."},
      {"marker_without_key", "Never paste a -----BEGIN PRIVATE KEY----- block anywhere."},
      {"pem_with_elided_body", "-----BEGIN RSA PRIVATE KEY-----\n...\n-----END RSA PRIVATE KEY-----"},
      {"public_key", "-----BEGIN PUBLIC KEY-----\n" + fake(64)},
      {"certificate", "-----BEGIN CERTIFICATE-----\n" + fake(64)},
      {"identifiers", "const awsSecretAccessKeyName = process.env.AWS_SECRET_ACCESS_KEY;\nlet ghp_count = 0;\n"
                      "def rotate_sk_live_keys(token_refresh_interval): pass"},
      {"aws_documentation_values",
       "aws_access_key_id = AKIAIOSFODNN7EXAMPLE\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
      {"placeholder_key", "ANTHROPIC_API_KEY=sk-ant-api03-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"prefixes_in_prose", "GitHub tokens begin with ghp_ or github_pat_, GitLab ones with glpat-, Slack with xoxb-."},
      {"uuid", "request 123e4567-e89b-12d3-a456-426614174000 failed"},
      {"hex_hashes", "sha1 da39a3ee5e6b4b0d3255bfef95601890afd80709\n"
                     "sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"image_base64", "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
                       "YPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\">"},
      {"url_user_only", "clone https://alice@git.example.org/repo.git or ssh://git@github.com:22/x/y"},
      {"url_placeholder_password", "postgres://user:password@localhost/db mysql://root:${DB_PASS}@db/app "
                                   "https://user:<password>@host/ ftp://u:***@h/"},
      {"url_documentation_host", "new URL('https://abc:Xyz-12q@example.com') or http://u:Qw3rty-z@build.test/"},
      {"url_port_no_user", "http://localhost:8080/path and http://[::1]:80/"},
      {"stripe_test_and_publishable", "sk_test_" + fake(24) + " pk_live_" + fake(24)},
      {"jwt_without_alg", "eyJraWQiOiJrMSIsInR5cCI6IkpXVCJ9." + kJwtPayload + "." + fake(43)},
      {"russian_prose", "Сделай из этого черновика хороший промпт: ключ AKIA и токен ghp_ не трогай."},
      {"invalid_utf8", std::string("\xff\xfe-----BEGIN \xc3 PRIVATE KEY-----\n\x80", 33)},
  };
}

void PrintTo(const Miss& m, std::ostream* os) { *os << m.name; }

class NearMiss : public testing::TestWithParam<Miss> {};

TEST_P(NearMiss, Passes) {
  auto hit = find_secret(GetParam().text);
  EXPECT_FALSE(hit.has_value()) << hit->kind << " on line " << hit->line;
}

INSTANTIATE_TEST_SUITE_P(SecretScan, NearMiss, testing::ValuesIn(misses()),
                         [](const auto& info) { return info.param.name; });

} // namespace

TEST(SecretScan, TheStoredKeyIsFoundAnywhere) {
  const std::string own = "Own-Stored-K3y-9f2c";
  auto hit = find_secret("line one\nline two mentions x" + own + "y inside a word", own);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->kind, "your stored Anthropic API key");
  EXPECT_EQ(hit->line, 2u);
  // A stored key in a published format is still named as the user's own.
  const std::string anthropic = "sk-ant-api03-" + fake(93) + "AA";
  EXPECT_EQ(find_secret(anthropic, anthropic)->kind, "your stored Anthropic API key");
  // Too short to tell from ordinary words.
  EXPECT_FALSE(find_secret("a key", "key").has_value());
}

TEST(SecretScan, MessageNamesKindAndLineOnly) {
  const std::string draft = "one\ntwo\nexport AWS_SECRET_ACCESS_KEY=" + fake(40);
  auto hit = find_secret(draft);
  ASSERT_TRUE(hit.has_value());
  const std::string message = refusal_message(*hit);
  EXPECT_EQ(message, "Not sent: line 3 looks like an AWS secret access key. Remove it and try again.");
  EXPECT_EQ(message.find(fake(40)), std::string::npos);
}

TEST(SecretScan, LinesEndAtLineFeeds) {
  EXPECT_EQ(line_count(""), 1u);
  EXPECT_EQ(line_count("a\r\nb\n"), 3u);
  EXPECT_EQ(find_secret("a\r\n\r\n" + kAwsId)->line, 3u);
}

TEST(GuardSettings, OnlyAnExplicitOffTurnsTheScanOff) {
  struct Case {
    std::string text;
    bool enabled;
  } cases[] = {
      {"", true},
      {"secret_scan = off\n", false},
      {"  secret_scan=OFF  # I know what I do\n", false},
      {"secret_scan = no", false},
      {"secret_scan = off\nsecret_scan = on\n", true},
      {"# secret_scan = off\n", true},
      {"secret_scanning = off\n", true},
      {"secret_scan = maybe\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_enabled_in(c.text), c.enabled) << c.text;
}
