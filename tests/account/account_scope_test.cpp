// Byte sizes and account-scope names.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "account/account_scope.h"

namespace quorvex::test {
namespace {

// Checks formatByteSize against a table, and accountScopeKey against a hash worked out in the
// test. The unit follows from the exact byte count: 1048575 is one byte short of 1MB, so it stays
// in KB and rounds up to 1024KB.
TEST(AccountScope, ByteSizesPickTheUnitBeforeRounding) {
  struct Case { qint64 bytes; const char* text; };
  const Case cases[] = {{0, "0B"},          {1023, "1023B"},     {1024, "1KB"},
                        {1536, "1.5KB"},     {1048575, "1024KB"}, {1048576, "1MB"},
                        {1LL << 50, "1024TB"}, {10LL << 30, "10GB"}};
  for (const Case& c : cases) EXPECT_EQ(formatByteSize(c.bytes).text(), c.text) << c.bytes;
}

TEST(AccountScope, KeyIgnoresCaseAndBlanksAndNamesTheScopedFile) {
  const QString key = accountScopeKey(" Demo@Quorvex.TEST ");
  EXPECT_EQ(key, accountScopeKey("demo@quorvex.test"));
  // The key is the first 32 hex digits of the SHA-256 over "quorvex|" and the trimmed, lower-cased
  // address. Changing any part of that gives an account a different key and so different file
  // names.
  EXPECT_EQ(key, QString::fromLatin1(QCryptographicHash::hash("quorvex|demo@quorvex.test",
                                                              QCryptographicHash::Sha256)
                                         .toHex()
                                         .left(32)));
  EXPECT_EQ(accountScopedFileName("/d/chain_exit_v1.bin", "K"), "/d/chain_exit_v1.K.bin");
}

}  // namespace
}  // namespace quorvex::test
