#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/secret_scan.h"
#include "unit/engine/secret_fixtures.h"

using namespace vl;
using vl::test::Random;

namespace {

const std::string kAwsId = "AKIAVELTRIKFAKE23456";
const std::string kJwtHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
const std::string kJwtPayload = "eyJzdWIiOiJmYWtlLXVzZXItNDIiLCJuYW1lIjoiVGVzdCBQZXJzb24ifQ";
// {"alg":"none"}: nothing signs it.
const std::string kUnsignedJwtHeader = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0";

struct Hit {
  std::string name;
  std::string text;
  std::string kind;
  size_t line;
};

void PrintTo(const Hit& h, std::ostream* os) { *os << h.name; }

// One credential per format, each after a line or two of prose.
std::vector<Hit> hits() {
  Random r;
  const std::string body = r.of(test::kBase64, 64);
  const std::string slack_team = r.of(test::kDigits, 12), slack_bot = r.of(test::kDigits, 13);
  return {
      // Key blocks.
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
      // Amazon.
      {"aws_id_alone", "deploy with " + kAwsId + " please", "an AWS access key ID", 1},
      {"aws_id_then_secret",
       "[default]\naws_access_key_id = " + kAwsId + "\naws_secret_access_key = " + r.of(test::kBase64, 40),
       "an AWS access key ID", 2},
      {"aws_secret_export", "cd app\nls\nexport AWS_SECRET_ACCESS_KEY=" + r.of(test::kBase64, 40),
       "an AWS secret access key", 3},
      {"aws_secret_json", "{\"SecretAccessKey\": \"" + r.b62(40) + "\"}", "an AWS secret access key", 1},
      {"aws_temporary_id", "ASIAVELTRIKFAKE23456", "an AWS access key ID", 1},
      {"bedrock_long_term", "why 403?\nkey ABSKQmVkcm9ja0FQSUtleS" + r.of(test::kBase64, 110),
       "an Amazon Bedrock API key", 2},
      {"bedrock_short_term", "AWS_BEARER_TOKEN_BEDROCK=bedrock-api-key-YmVkcm9jay5hbWF6b25hd3MuY29t" + r.b62(200),
       "an Amazon Bedrock API key", 1},
      // Model providers.
      {"anthropic", "key: sk-ant-api03-" + r.of(test::kUrlSafe, 93) + "AA", "an Anthropic API key", 1},
      {"anthropic_admin", "x\nsk-ant-admin01-" + r.of(test::kUrlSafe, 93) + "AA", "an Anthropic API key", 2},
      {"openai_project", "OPENAI_API_KEY=sk-proj-" + r.b62(20) + "T3BlbkFJ" + r.b62(20), "an OpenAI API key", 1},
      {"openai_legacy", "sk-" + r.b62(20) + "T3BlbkFJ" + r.b62(20), "an OpenAI API key", 1},
      {"openai_service", "sk-svcacct-" + r.of(test::kUrlSafe, 60), "an OpenAI API key", 1},
      {"huggingface", "from huggingface_hub import login\nlogin(\"hf_" + r.of(test::kLetters, 34) + "\")",
       "a Hugging Face token", 2},
      {"huggingface_org", "api_org_" + r.of(test::kLetters, 34), "a Hugging Face token", 1},
      {"perplexity", "curl https://api.perplexity.ai\n\n pplx-" + r.b62(48), "a Perplexity API key", 3},
      {"cohere", "co = cohere.Client(\n  cohere_key = \"" + r.b62(40) + "\")", "a Cohere API key", 2},
      // Source hosting and registries.
      {"github_classic", "token " + test::checksummed_token("ghp_", r), "a GitHub token", 1},
      {"github_app", "x\ny\nGITHUB_TOKEN: " + test::checksummed_token("ghs_", r), "a GitHub token", 3},
      {"github_fine_grained", "github_pat_" + r.b62(22) + "_" + r.b62(59), "a GitHub token", 1},
      {"gitlab", "PRIVATE-TOKEN: glpat-" + r.of(test::kUrlSafe, 20), "a GitLab token", 1},
      {"gitlab_feature_flags", "unleash:\n  instance_id: glffct-" + r.of(test::kUrlSafe, 20), "a GitLab token", 2},
      {"gitlab_agent", "glagent-" + r.of(test::kUrlSafe, 50), "a GitLab token", 1},
      {"gitlab_oauth_secret", "secret gloas-" + r.hex(64), "a GitLab token", 1},
      {"gitlab_runner_registration", "gitlab-runner register --registration-token GR1348941" + r.of(test::kUrlSafe, 20),
       "a GitLab token", 1},
      {"npm", "//registry.npmjs.org/:_authToken=" + test::checksummed_token("npm_", r), "an npm token", 1},
      {"pypi", "[pypi]\n  username = __token__\n  password = pypi-AgEIcHlwaS5vcmc" + r.of(test::kUrlSafe, 120),
       "a PyPI upload token", 3},
      // Chat.
      {"slack_bot", "xoxb-" + slack_team + "-" + slack_bot + "-" + r.b62(24), "a Slack token", 1},
      {"slack_user", "xoxp-" + slack_team + "-" + slack_bot + "-" + r.of(test::kDigits, 13) + "-" + r.hex(32),
       "a Slack token", 1},
      {"slack_app_level",
       "SLACK_APP_TOKEN=xapp-1-A" + r.of(test::kUpper, 10) + "-" + r.of(test::kDigits, 13) + "-" + r.hex(64),
       "a Slack token", 1},
      {"slack_configuration", "xoxe.xoxp-1-" + r.of(std::string(test::kUpper) + "0123456789", 164), "a Slack token", 1},
      {"slack_refresh", "refresh:\nxoxe-1-" + r.of(std::string(test::kUpper) + "0123456789", 146), "a Slack token", 2},
      {"slack_legacy_workspace", "xoxa-2-" + r.b62(40), "a Slack token", 1},
      {"slack_webhook",
       "https://hooks.slack.com/services/T" + r.of(test::kUpper, 8) + "/B" + r.of(test::kUpper, 8) + "/" + r.b62(24),
       "a Slack webhook URL", 1},
      {"slack_webhook_http",
       "http://hooks.slack.com/services/T" + r.of(test::kUpper, 8) + "/B" + r.of(test::kUpper, 8) + "/" + r.b62(24),
       "a Slack webhook URL", 1},
      {"slack_workflow",
       "POST https://hooks.slack.com/workflows/T" + r.of(test::kUpper, 8) + "/A" + r.of(test::kUpper, 10) + "/" +
           r.of(test::kDigits, 18) + "/" + r.b62(24),
       "a Slack webhook URL", 1},
      {"slack_trigger",
       "https://hooks.slack.com/triggers/T" + r.of(test::kUpper, 8) + "/" + r.of(test::kDigits, 13) + "/" + r.hex(32),
       "a Slack webhook URL", 1},
      {"discord_bot",
       "client.login('" + test::base64url(r.of(test::kDigits, 18)) + "." + r.of(test::kUrlSafe, 6) + "." +
           r.of(test::kUrlSafe, 38) + "')",
       "a Discord bot token", 1},
      {"discord_webhook",
       "https://discord.com/api/webhooks/" + r.of(test::kDigits, 19) + "/" + r.of(test::kUrlSafe, 68),
       "a Discord webhook URL", 1},
      {"telegram_bot", "bot = Bot(token=\"" + r.of(test::kDigits, 10) + ":AA" + r.of(test::kUrlSafe, 33) + "\")",
       "a Telegram bot token", 1},
      // Payments and services.
      {"stripe_secret", "Stripe: sk_live_" + r.b62(24), "a Stripe live secret key", 1},
      {"stripe_restricted", "rk_live_" + r.b62(30), "a Stripe live secret key", 1},
      {"stripe_test", "x\nstripe.api_key = 'sk_test_" + r.b62(99) + "'", "a Stripe test secret key", 2},
      {"stripe_test_restricted", "rk_test_" + r.b62(99), "a Stripe test secret key", 1},
      {"sendgrid", "SENDGRID_API_KEY=SG." + r.of(test::kUrlSafe, 22) + "." + r.of(test::kUrlSafe, 43),
       "a SendGrid API key", 1},
      {"twilio", "client = Client('SK" + r.hex(32) + "', secret)", "a Twilio API key", 1},
      {"mailgun", "api: key-" + r.hex(32), "a Mailgun API key", 1},
      {"mailgun_private", "MAILGUN_API_KEY: " + r.hex(32) + "-" + r.hex(8) + "-" + r.hex(8), "a Mailgun API key", 1},
      {"mailchimp", "mc.setConfig({ apiKey: '" + r.hex(32) + "-us21' })", "a Mailchimp API key", 1},
      {"shopify", "X-Shopify-Access-Token: shpat_" + r.hex(32), "a Shopify access token", 1},
      {"sentry_org", "SENTRY_AUTH_TOKEN=sntrys_eyJ" + r.of(test::kUrlSafe, 150), "a Sentry auth token", 1},
      {"sentry_user", "sntryu_" + r.hex(64), "a Sentry auth token", 1},
      {"grafana_service_account", "glsa_" + r.b62(32) + "_" + r.hex(8), "a Grafana token", 1},
      {"grafana_cloud", "glc_" + r.of(test::kBase64, 120), "a Grafana token", 1},
      {"atlassian", "JIRA_TOKEN=ATATT3xFfGF0" + r.of(test::kUrlSafe, 170) + "=" + r.hex(8), "an Atlassian API token",
       1},
      {"onepassword", "OP_SERVICE_ACCOUNT_TOKEN=ops_eyJ" + r.of(test::kUrlSafe, 400),
       "a 1Password service account token", 1},
      {"age", "# created: 2026-12-17\n# public key: age1" + r.hex(58) + "\n" + test::age_secret_key(r),
       "an age secret key", 3},
      // Cloud.
      {"google", "maps?key=AIza" + r.of(test::kUrlSafe, 35) + "&q=x", "a Google API key", 1},
      {"google_service_account",
       "{\n  \"type\": \"service_account\",\n  \"project_id\": \"demo\",\n  \"private_key_id\": \"" + r.hex(40) +
           "\"\n}",
       "a Google service account key", 4},
      {"azure_client_secret", "AZURE_CLIENT_SECRET=" + r.b62(3) + "8Q~" + r.of(test::kUrlSafe, 34),
       "an Azure AD client secret", 1},
      {"azure_storage",
       "DefaultEndpointsProtocol=https;AccountName=demo;AccountKey=" + r.of(test::kBase64, 86) +
           "==;EndpointSuffix=core.windows.net",
       "an Azure storage account key", 1},
      {"digitalocean", "doctl auth init -t dop_v1_" + r.hex(64), "a DigitalOcean token", 1},
      {"databricks", "DATABRICKS_TOKEN=dapi" + r.hex(32), "a Databricks token", 1},
      {"doppler", "DOPPLER_TOKEN=dp.pt." + r.b62(43), "a Doppler token", 1},
      {"terraform_cloud",
       "credentials \"app.terraform.io\" {\n  token = \"" + r.b62(14) + ".atlasv1." + r.of(test::kUrlSafe, 67) +
           "\"\n}",
       "a Terraform Cloud token", 2},
      {"vault", "VAULT_TOKEN=hvs." + r.of(test::kUrlSafe, 91), "a HashiCorp Vault token", 1},
      // Self-describing tokens and URLs.
      {"jwt", "Authorization: Bearer " + kJwtHeader + "." + kJwtPayload + "." + r.of(test::kUrlSafe, 43),
       "a JSON Web Token", 1},
      {"url_password", "DATABASE_URL=postgres://app:Zq8-" + r.b62(8) + "@db.internal:5432/app", "a URL with a password",
       1},
      {"first_by_position", test::checksummed_token("ghp_", r) + "\n" + kAwsId, "a GitHub token", 1},
  };
}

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

void PrintTo(const Miss& m, std::ostream* os) { *os << m.name; }

// The near-miss of each family: wrong length, wrong checksum, a stand-in or a mask.
std::vector<Miss> misses() {
  Random r(7);
  std::string bad_github = test::checksummed_token("ghp_", r);
  bad_github.back() = bad_github.back() == 'A' ? 'B' : 'A';
  std::string bad_npm = test::checksummed_token("npm_", r);
  bad_npm[10] = bad_npm[10] == 'A' ? 'B' : 'A';
  std::string bad_age = test::age_secret_key(r);
  bad_age.back() = bad_age.back() == 'Q' ? 'P' : 'Q';
  return {
      {"prose_akia", "AWS access key ids start with AKIA and are twenty characters long."},
      {"prose_begin_private_key", "Never paste the block that starts with BEGIN PRIVATE KEY into a chat."},
      {"marker_without_key", "Never paste a -----BEGIN PRIVATE KEY----- block anywhere."},
      {"pem_with_elided_body", "-----BEGIN RSA PRIVATE KEY-----\n...\n-----END RSA PRIVATE KEY-----"},
      {"public_key", "-----BEGIN PUBLIC KEY-----\n" + r.of(test::kBase64, 64)},
      {"certificate", "-----BEGIN CERTIFICATE-----\n" + r.of(test::kBase64, 64)},
      {"identifiers", "const awsSecretAccessKeyName = process.env.AWS_SECRET_ACCESS_KEY;\nlet ghp_count = 0;\n"
                      "def rotate_sk_live_keys(token_refresh_interval): pass"},
      {"aws_documentation_values",
       "aws_access_key_id = AKIAIOSFODNN7EXAMPLE\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
      {"bedrock_masked", "ABSKQmVkcm9ja0FQSUtleS" + std::string(100, '*')},
      {"placeholder_key", "ANTHROPIC_API_KEY=sk-ant-api03-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"anthropic_shortened", "my key is sk-ant-api03-" + r.of(test::kUrlSafe, 32) + " (shortened)"},
      {"openai_placeholder", "sk-proj-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"huggingface_short", "hf_" + r.of(test::kLetters, 20)},
      {"perplexity_short", "pplx-" + r.b62(30)},
      {"github_bad_checksum", "token " + bad_github},
      {"npm_bad_checksum", "//registry.npmjs.org/:_authToken=" + bad_npm},
      {"gitlab_short", "glpat-" + r.b62(8)},
      {"pypi_without_macaroon", "pypi-" + r.b62(60)},
      {"prefixes_in_prose", "GitHub tokens begin with ghp_ or github_pat_, GitLab ones with glpat-, Slack with xoxb-."},
      {"slack_masked", "xoxb-" + r.of(test::kDigits, 12) + "-" + r.of(test::kDigits, 13) + "-" + std::string(24, '#')},
      {"slack_webhook_placeholder", "https://hooks.slack.com/services/TXXXXXXXX/BXXXXXXXX/XXXXXXXXXXXXXXXXXXXXXXXX"},
      {"discord_not_an_id", "M" + r.of(test::kLetters, 23) + "." + r.b62(6) + "." + r.b62(38)},
      {"telegram_short", r.of(test::kDigits, 10) + ":AA" + r.b62(20)},
      {"stripe_publishable", "pk_live_" + r.b62(24) + " pk_test_" + r.b62(24)},
      {"sendgrid_short", "SG." + r.b62(22) + "." + r.b62(20)},
      {"twilio_placeholder", "SK00000000000000000000000000000000"},
      {"mailgun_short", "key-" + r.hex(16)},
      {"shopify_short", "shpat_" + r.hex(20)},
      {"sentry_short", "sntryu_" + r.hex(40)},
      {"grafana_short", "glsa_" + r.b62(10)},
      {"atlassian_short", "ATATT3" + r.b62(50)},
      {"onepassword_short", "ops_eyJ" + r.b62(100)},
      {"age_bad_checksum", bad_age},
      {"google_placeholder", "GOOGLE_API_KEY=AIzaSyabcdefghijklmnopqrstuvwxyz1234567"},
      {"azure_storage_short", "AccountKey=" + r.of(test::kBase64, 20) + "=="},
      {"digitalocean_short", "dop_v1_" + r.hex(32)},
      {"databricks_short", "dapi" + r.hex(16)},
      {"doppler_short", "dp.pt." + r.b62(10)},
      {"vault_placeholder", "VAULT_TOKEN=hvs.xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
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
      {"jwt_without_alg", kUnsignedJwtHeader + "." + kJwtPayload + "." + r.of(test::kUrlSafe, 43)},
      {"jwt_after_basic", "Authorization: Basic " + kJwtHeader + "." + kJwtPayload + "." + r.of(test::kUrlSafe, 43)},
      {"russian_prose", "Сделай из этого черновика хороший промпт: ключ AKIA и токен ghp_ не трогай."},
      {"invalid_utf8", std::string("\xff\xfe-----BEGIN \xc3 PRIVATE KEY-----\n\x80", 33)},
  };
}

class NearMiss : public testing::TestWithParam<Miss> {};

TEST_P(NearMiss, Passes) {
  auto hit = find_secret(GetParam().text);
  EXPECT_FALSE(hit.has_value()) << hit->kind << " on line " << hit->line << " (" << hit->rule << ")";
}

INSTANTIATE_TEST_SUITE_P(SecretScan, NearMiss, testing::ValuesIn(misses()),
                         [](const auto& info) { return info.param.name; });

std::string read(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

} // namespace

TEST(SecretScan, TheStoredKeyIsFoundAnywhere) {
  Random r;
  const std::string own = "Own-Stored-K3y-9f2c";
  auto hit = find_secret("line one\nline two mentions x" + own + "y inside a word", own);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->kind, "your stored Anthropic API key");
  EXPECT_EQ(hit->line, 2u);
  // A stored key in a published format is still named as the user's own.
  const std::string anthropic = "sk-ant-api03-" + r.of(test::kUrlSafe, 93) + "AA";
  EXPECT_EQ(find_secret(anthropic, anthropic)->kind, "your stored Anthropic API key");
  // Too short to tell from ordinary words.
  EXPECT_FALSE(find_secret("a key", "key").has_value());
}

TEST(SecretScan, MessageNamesKindAndLineOnly) {
  const std::string secret = Random().of(test::kBase64, 40);
  const std::string draft = "one\ntwo\nexport AWS_SECRET_ACCESS_KEY=" + secret;
  auto hit = find_secret(draft);
  ASSERT_TRUE(hit.has_value());
  const std::string message = refusal_message(*hit);
  EXPECT_EQ(message, "Not sent: line 3 looks like an AWS secret access key. Remove it and try again.");
  EXPECT_EQ(finding_line(*hit), "line 3: an AWS secret access key");
  EXPECT_EQ(message.find(secret), std::string::npos);
}

TEST(SecretScan, LinesAreCountedInTheTextAsTyped) {
  EXPECT_EQ(line_count(""), 1u);
  EXPECT_EQ(line_count("a\r\nb\n"), 3u);
  EXPECT_EQ(find_secret("a\r\n\r\n" + kAwsId)->line, 3u);
  // Leading blank lines count.
  EXPECT_EQ(find_secret("\n\n  \n" + kAwsId)->line, 4u);
}

TEST(SecretScan, EveryFindingIsListedInOrder) {
  Random r;
  const std::string text =
      "\n" + test::checksummed_token("npm_", r) + "\nnothing\nhf_" + r.of(test::kLetters, 34) + " and " + kAwsId + "\n";
  const auto hits = find_secrets(text);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(finding_line(hits[0]), "line 2: an npm token");
  EXPECT_EQ(finding_line(hits[1]), "line 4: a Hugging Face token");
  EXPECT_EQ(finding_line(hits[2]), "line 4: an AWS access key ID");
}

// A rejected candidate may run on into a credential of the same format: the search resumes
// inside it, not after it.
TEST(SecretScan, ACredentialInsideARejectedCandidateIsFound) {
  Random r;
  const std::string signed_jwt = kJwtHeader + "." + kJwtPayload + "." + r.of(test::kUrlSafe, 43);
  const std::string unsigned_jwt = kUnsignedJwtHeader + "." + kJwtPayload + "." + r.of(test::kUrlSafe, 43);
  auto hit = find_secret("x\n" + unsigned_jwt + "-" + signed_jwt);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->kind, "a JSON Web Token");
  EXPECT_EQ(hit->line, 2u);
}

TEST(SecretScan, TheProjectsOwnTextsHaveNoHits) {
  const auto root = std::filesystem::path(__FILE__).parent_path() / "../../..";
  for (const char* rel : {"README.md", "ui/index.html", "ui/progress.html"}) {
    const auto hits = find_secrets(read(root / rel));
    EXPECT_TRUE(hits.empty()) << rel << " " << finding_line(hits.front()) << " (" << hits.front().rule << ")";
  }
  for (const auto& e : std::filesystem::directory_iterator(root / "ui/js")) {
    const auto hits = find_secrets(read(e.path()));
    EXPECT_TRUE(hits.empty()) << e.path() << " " << finding_line(hits.front()) << " (" << hits.front().rule << ")";
  }
}

// The settings page's guard line and the README claim exactly what the catalogue covers.
TEST(SecretScan, ThePageAndTheReadmeNameEveryFamily) {
  const auto root = std::filesystem::path(__FILE__).parent_path() / "../../..";
  const std::string page = read(root / "ui/index.html");
  const size_t at = page.find("id=\"guard-line\"");
  ASSERT_NE(at, std::string::npos);
  const std::string line = page.substr(at, page.find("</p>", at) - at);
  std::string readme = read(root / "README.md");
  const size_t para = readme.find("- A draft that holds a credential is never sent");
  ASSERT_NE(para, std::string::npos);
  readme = readme.substr(para, readme.find("The run ends", para) - para);
  // Lines wrap: compare with single spaces.
  std::string flat;
  for (char c : readme)
    if (!std::isspace(static_cast<unsigned char>(c)) || (!flat.empty() && flat.back() != ' '))
      flat += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
  readme = flat;
  for (auto family : secret_families()) {
    EXPECT_NE(line.find(family), std::string::npos) << family << " is not on the settings page";
    EXPECT_NE(readme.find(family), std::string::npos) << family << " is not in the README";
  }
  // One sentence.
  EXPECT_EQ(std::count(line.begin(), line.end(), '.'), 1);
}
