// Credentials with no vendor prefix: the name, header or option says what the value is.
#include <gtest/gtest.h>

#include <string>

#include "engine/secret_scan.h"
#include "unit/engine/secret_fixtures.h"

using namespace vl;
using vl::test::Random;

namespace {

struct Case {
  std::string name;
  std::string text;
  std::string kind;
  size_t line;
};

struct Pass {
  std::string name;
  std::string text;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Pass& c, std::ostream* os) { *os << c.name; }

// A value a password generator would give: mixed classes, a symbol.
std::string password(Random& r) { return r.b62(10) + "-" + r.b62(5); }

std::vector<Case> refused() {
  Random r(11);
  const std::string pw = password(r), token = r.b62(32);
  const std::string kPw = "a password", kSecret = "a secret or access token";
  return {
      {"shell_export", "cd app\nexport DB_PASSWORD=" + pw, kPw, 2},
      {"dotenv", "APP_ENV=prod\nAPI_SECRET=" + token, kSecret, 2},
      {"yaml", "database:\n  host: db\n  password: " + pw, kPw, 3},
      {"yaml_quoted", "auth:\n  client_secret: \"" + token + "\"", kSecret, 2},
      {"json", "{\n  \"user\": \"app\",\n  \"password\": \"" + pw + "\"\n}", kPw, 3},
      {"toml", "[server]\napi_key = \"" + token + "\"", kSecret, 2},
      {"ini", "[db]\npasswd=" + pw, kPw, 2},
      {"python", "conn = connect(host)\nPASSWORD = '" + pw + "'", kPw, 2},
      {"javascript", "const apiKey = `" + token + "`;", kSecret, 1},
      {"go", "token := \"" + token + "\"", kSecret, 1},
      {"java", "private static final String DB_PASS = \"" + pw + "\";", kPw, 1},
      {"csharp", "var credential = @\"" + token + "\";", kSecret, 1},
      {"curl_user", "curl -u admin:" + pw + " https://api.internal/v1", "a password on a command line", 1},
      {"curl_bearer", "curl -H 'Authorization: Bearer " + token + "' https://api.internal", "a bearer token", 1},
      {"http_basic", "GET / HTTP/1.1\nAuthorization: Basic " + test::base64("deploy:" + pw),
       "a password in a Basic authorization header", 2},
      {"command_option", "mysql --password " + pw + " -h db", "a password on a command line", 1},
      {"command_option_token", "x\ndeploy --api-key " + token, "a secret on a command line", 2},
      {"connection_string", "Server=db;Database=app;User Id=sa;Password=" + pw + ";", kPw, 1},
      {"kubernetes_data",
       "apiVersion: v1\nkind: Secret\nmetadata:\n  name: db\ndata:\n  username: " + test::base64("app") +
           "\n  password: " + test::base64(pw) + "\n",
       "a Kubernetes Secret value", 7},
      {"kubernetes_string_data", "kind: Secret\nstringData:\n  token: " + token, "a Kubernetes Secret value", 3},
  };
}

// Stand-ins, references and names without a value.
std::vector<Pass> passes() {
  return {
      {"changeme", "password: changeme"},
      {"angle_brackets", "DB_PASSWORD=<password>"},
      {"shell_variable", "export API_TOKEN=${API_TOKEN}\nexport PASS=$DB_PASS"},
      {"command_substitution", "PASSWORD=$(vault read -field=pw secret/db)"},
      {"python_environ", "password = os.environ[\"DB_PASSWORD\"]\ntoken = os.getenv('TOKEN')"},
      {"javascript_env", "const secret = process.env.SESSION_SECRET;"},
      {"masked", "password: '****************'"},
      {"crosses", "API_KEY=xxxxxxxxxxxxxxxx"},
      {"your_key", "api_key = \"your-api-key\""},
      {"empty", "password = \"\"\nsecret:"},
      {"template", "password: \"{{ .Values.db.password }}\""},
      {"code_variable", "password = user_input\ncfg.token = settings.api_token"},
      {"code_expressions", "act_token = *iter_ctx->first;\nusing _Token = decay_t<Func2>;\n"
                           "struct is_multi_pass : mpl::false_ {};\nconst bobSecret = bob.computeSecret(aliceKey1);"},
      {"uri_label", "pkcs11:token=Root%20CA%20Certificates3;serial=1%3AROOTS"},
      {"option_in_prose", "Renamed to --user and --password respectively."},
      {"paths", "pwd=/home/fred/src/haproxy2\ndefault_token = \"/dev/urandom\""},
      {"curl_prompts", "curl -u admin https://api.internal"},
      {"bearer_variable", "curl -H \"Authorization: Bearer $TOKEN\" https://api.internal"},
      {"basic_without_password", "Authorization: Basic " + test::base64("justauser")},
      {"kubernetes_placeholder", "kind: Secret\ndata:\n  password: " + test::base64("changeme") + "\n"},
      {"prose", "Set the password in the settings. The token expires after an hour; secrets rotate weekly."},
      {"numbers", "max_tokens: 2048\npassword_min_length = 12\nauth: true"},
  };
}

class NamedValue : public testing::TestWithParam<Case> {};

TEST_P(NamedValue, IsRefusedWithTheKindAndTheLine) {
  const auto& c = GetParam();
  const auto hit = find_secret(c.text);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->kind, c.kind);
  EXPECT_EQ(hit->line, c.line);
}

INSTANTIATE_TEST_SUITE_P(SecretScan, NamedValue, testing::ValuesIn(refused()),
                         [](const auto& info) { return info.param.name; });

class StandIn : public testing::TestWithParam<Pass> {};

TEST_P(StandIn, Passes) {
  const auto hit = find_secret(GetParam().text);
  EXPECT_FALSE(hit.has_value()) << hit->kind << " on line " << hit->line << " (" << hit->rule << ")";
}

INSTANTIATE_TEST_SUITE_P(SecretScan, StandIn, testing::ValuesIn(passes()),
                         [](const auto& info) { return info.param.name; });

} // namespace

// Where a named value stops being a credential; each threshold with a case on either side.
// - 8 characters: shorter values are flags, ports and stand-ins far more often than
//   passwords;
// - 2.5 bits per character: below it the value repeats a few characters;
// - two character classes, unless 20 characters at 3.5 bits: one class is a word;
// - a bare value (no quotes) is a name or a word unless it holds a digit.
TEST(SecretScan, ThresholdsOfANamedValue) {
  struct Threshold {
    std::string value;
    bool refused;
  } cases[] = {
      {"\"Zq8-f4k\"", false},             // 7 characters
      {"\"Zq8-f4ke\"", true},             // 8
      {"\"aaaa1111\"", false},            // 1 bit per character
      {"\"abab1212cd\"", true},           // 2.5 bits
      {"\"correcthorsebattery\"", false}, // one class, 19 characters
      {"\"qmzvtrwkfhgplxdnjcyb\"", true}, // one class, 20 random characters
      {"\"rotatingkeys\"", false},        // one class, a phrase
      {"rotatingKeys", false},            // bare: a variable
      {"rotatingKeys2", true},            // bare with a digit
      {"Non-zero-value", false},          // bare without one: a word
      {"\"rotatingKeys\"", true},         // quoted: a literal with two classes
  };
  for (const auto& c : cases) EXPECT_EQ(find_secret("db_password = " + c.value).has_value(), c.refused) << c.value;
}

// A vendor format decides its own values: a GitHub token with a bad checksum assigned to
// GITHUB_TOKEN is no more a credential than it is alone.
TEST(SecretScan, AVendorFormatIsNotJudgedByItsName) {
  Random r;
  std::string bad = test::checksummed_token("ghp_", r);
  bad.back() = bad.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(find_secret("GITHUB_TOKEN=" + bad).has_value());
  const auto good = find_secret("GITHUB_TOKEN=" + test::checksummed_token("ghp_", r));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->kind, "a GitHub token");
}
