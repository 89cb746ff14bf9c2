/*
 * Table tests for two checks that find secrets: one judges a single key by its spelling, the other
 * looks through a parsed JSON value for such a key. Both tests loop over rows of input and
 * expected answer and print the row's input on a mismatch, so one wrong row does not hide the
 * rest.
 */
#include <gtest/gtest.h>

#include "foundation/recovery/sensitive_keys.h"
#include "support/printing.h"

namespace quorvex {
namespace {

TEST(SensitiveKeysTest, KeysThatNameASecretAndKeysThatDoNot) {
  struct Case {
    const char* key;
    bool sensitive;
  };
  // The rows pin the word boundary: webdavPassword counts because its capital starts a new last
  // word, userpassword has no such boundary, and in passwordHint the secret word is not the last
  // one.
  const Case cases[] = {
      // folded words
      {"password", true}, {"Pass_Word", true}, {"client_secret", true}, {"clientSecret", true},
      {"obfs-password", true}, {"uuid", true}, {"API_KEY", true}, {"secret-key", true},
      // case-sensitive endings
      {"webdavPassword", true}, {"refreshToken", true}, {"sshPrivateKey", true},
      {"awsSecretKey", true}, {"mapApiKey", true},
      // separated last word, any case
      {"db-password", true}, {"DB_PASSWD", true}, {"access_token", true}, {"my-api-key", true},
      {"x_private_key", true},
      // short forms a proxy or Wi-Fi setting uses
      {"pwd", true}, {"pass", true}, {"passphrase", true}, {"psk", true}, {"pre-shared-key", true},
      {"wifi_psk", true}, {"chainPwd", true}, {"wpaPassphrase", true},
      // look alike but are not secrets
      {"passwordHint", false}, {"tokenCount", false}, {"name", false}, {"server", false},
      {"userpassword", false}, {"mytoken", false}, {"", false}, {"secretive", false},
      {"bypass", false}, {"passes", false}, {"compass", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isSensitiveKey(QString::fromLatin1(c.key)), c.sensitive) << c.key;
}

TEST(SensitiveKeysTest, ASecretKeyAnywhereInsideMarksTheWholeValue) {
  struct Case {
    const char* json;
    bool sensitive;
  };
  // In the third row the match is the key token, four containers deep, not the text "password"
  // beside it. A bare text or null at the top has no keys and answers false.
  const Case cases[] = {
      {R"({"name":"a","port":1})", false},
      {R"({"proxies":[{"name":"a","password":"x"}]})", true},
      {R"([1,"password",{"list":[{"deep":{"token":1}}]}])", true},
      {R"(["password","secret"])", false},  // values, not keys
      {R"("token")", false},
      {R"(null)", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(containsSensitiveKey(Json::parse(c.json)), c.sensitive) << c.json;
}

}  // namespace
}  // namespace quorvex
