/*
 * Checks key derivation, random bytes, AES-GCM sealing and the SecretBytes holder. Derivation and
 * sealing are first held against fixed answers, which would expose a changed format that a round
 * trip alone would miss. The other tests use fresh random keys and data and check properties
 * instead: sizes, distinct nonces, and the error type for each kind of bad input.
 */
#include "secure_storage/crypto/crypto.h"

#include <gtest/gtest.h>

#include "secure_storage/crypto/key_derivation.h"

namespace quorvex {
namespace {

// fromHex skips characters that are not hex digits, so a mistyped vector comes out shorter and
// fails the comparison instead of raising an error.
QByteArray hex(const char* text) {
  return QByteArray::fromHex(text);
}

// Vectors computed once with an independent HMAC tool over the same steps
// (material as HMAC key over the salt text, then label || 0x01).
TEST(KeyDerivation, MatchesGoldenVectors) {
  // Passed on as 64 characters of text, not decoded to 32 bytes; decoding it would change every
  // key below.
  const std::string_view salt = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  struct Case {
    const char* material;
    std::string_view label;
    const char* key;
  } cases[] = {
      {"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", kConfigKeyLabel,
       "55c79fafb16ae5fdef5f0e1fb0c7cb09350d3466edd8a4dd7893851ef3c8cfff"},
      {"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", kAuthBlobKeyLabel,
       "d0ac81c30cca6d31dabe73a8db900541d97f8be58e1dd56b75cdf9a5f1ff9203"},
      {"60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752", kConfigKeyLabel,
       "8262b2e0720156ae6746e2ba8a1421925468d6e90e4be1b2e62b5a3ad59c5dcd"},
      {"60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752", kAuthBlobKeyLabel,
       "b1a2cc87e633c7f246c92f28117852338ab5f13b7315eb3d63463295d6393908"},
      // Material longer than one HMAC block is hashed first.
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "xxxxxxxxxxxx",
       kAuthBlobKeyLabel, "1b42da885890f05a34b0ccc2edca8f31b49f9125af152d28aece28fc25e43b6d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.material).substr(0, 8) + " " + std::string(c.label));
    const SecretBytes key = deriveLocalKey(QString::fromLatin1(c.material), salt, c.label);
    EXPECT_EQ(key.size(), 32);
    EXPECT_TRUE(key.equals(hex(c.key)));
  }
}

TEST(KeyDerivation, BuiltInSaltKeysAreStablePerInputAndDistinctPerLabel) {
  const QString id = QString(64, QChar('a'));
  // Differs from id in its last character alone, so a derivation that ignored the end of the id
  // would be caught.
  const QString other = QString(63, QChar('a')) + QChar('b');
  EXPECT_TRUE(deriveConfigKey(id).equals(deriveConfigKey(id)));
  EXPECT_FALSE(deriveConfigKey(id).equals(deriveConfigKey(other)));
  EXPECT_FALSE(deriveConfigKey(id).equals(deriveAuthBlobKey(id)));
}

// The kernel hands out at most 32 MiB - 1 per call: a larger draw must be
// filled to its end, not left with a zero tail.
TEST(RandomBytes, FillsEveryByteOfDrawsSmallAndPastOneKernelCall) {
  // The last size is 33,554,496 bytes, 65 more than one call can give, so the final 64 bytes have
  // to come from a later call.
  for (qsizetype n : {qsizetype(0), qsizetype(1), qsizetype(16), qsizetype(257),
                      qsizetype(32) * 1024 * 1024 + 64}) {
    SCOPED_TRACE(n);
    const QByteArray a = crypto::randomBytes(n);
    ASSERT_EQ(a.size(), n);
    // Very short draws can match by chance, one byte in 1 of 256 cases, and empty ones always do;
    // only their size is checked.
    if (n < 16) continue;
    EXPECT_NE(a, crypto::randomBytes(n));
    EXPECT_NE(a.right(64), QByteArray(64, '\0'));
  }
  const SecretBytes secret = crypto::randomSecret(32);
  EXPECT_EQ(secret.size(), 32);
  EXPECT_FALSE(secret.equals(QByteArray(32, '\0')));
  EXPECT_FALSE(secret.equals(crypto::randomSecret(32)));
}

TEST(Sealing, KnownAnswerWithZeroKeyAndNonce) {
  const SecretBytes key(32);
  const QByteArray nonce(12, '\0');
  // With no plaintext the output is the 12 nonce bytes followed by the 16-byte tag: 28 bytes, or
  // 56 hex digits. The fixed nonce is what makes the result repeatable.
  EXPECT_EQ(crypto::sealAesGcmWithNonce(QByteArray(), key, nonce).toHex(),
            QByteArray("000000000000000000000000530f8afbc74536b9a963b4f1c4cb738b"));
  // mid(12) drops the nonce, leaving 16 cipher bytes and the 16-byte tag.
  EXPECT_EQ(crypto::sealAesGcmWithNonce(QByteArray(16, '\0'), key, nonce).mid(12).toHex(),
            QByteArray("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
}

TEST(Sealing, OutputIsPlaintextPlus28AndRoundTrips) {
  const SecretBytes key = crypto::randomSecret(32);
  // GCM adds no padding, so the sizes around the 16-byte AES block grow by the same 28 as the
  // rest: 17 bytes become 45.
  for (qsizetype n : {0, 1, 15, 16, 17, 4096, 100000}) {
    SCOPED_TRACE(n);
    const QByteArray plain = crypto::randomBytes(n);
    const QByteArray a = crypto::sealAesGcm(plain, key);
    const QByteArray b = crypto::sealAesGcm(plain, key);
    EXPECT_EQ(a.size(), n + 28);
    // Using a nonce twice under one key breaks GCM, so even equal plaintexts must start with
    // different nonces.
    EXPECT_NE(a.left(12), b.left(12)) << "each seal draws a fresh nonce";
    EXPECT_TRUE(crypto::openAesGcm(a, key).equals(plain));
    EXPECT_TRUE(crypto::openAesGcm(b, key).equals(plain));
  }
}

TEST(Sealing, OpenRejectsShortTamperedAndForeignInput) {
  const SecretBytes key = crypto::randomSecret(32);
  const QByteArray sealed = crypto::sealAesGcm(QByteArray("profile: yes"), key);

  try {
    // One byte less than nonce and tag need. This must be a format error, told apart from a failed
    // tag; any other exception type escapes the catch and fails the test.
    crypto::openAesGcm(QByteArray(27, '\0'), key);
    FAIL() << "27 bytes must not open";
  } catch (const CryptoFormatError& e) {
    EXPECT_STREQ(e.what(), "Encrypted data too short");
  }
  // The shortest valid input, exactly 28 bytes, opens to an empty secret.
  EXPECT_TRUE(crypto::openAesGcm(crypto::sealAesGcm(QByteArray(), key), key).empty());

  // Every region of the layout is covered by the tag: nonce, cipher, tag.
  for (qsizetype at : {qsizetype(0), qsizetype(11), qsizetype(12), sealed.size() - 17,
                       sealed.size() - 16, sealed.size() - 1}) {
    SCOPED_TRACE(at);
    QByteArray tampered = sealed;
    // The sealed text is 12 + 12 + 16 = 40 bytes, so the positions are the first and last byte of
    // each region: 0 and 11, 12 and 23, 24 and 39. The XOR flips one bit, so the byte is sure to
    // change.
    tampered[at] = char(tampered[at] ^ 0x01);
    EXPECT_THROW(crypto::openAesGcm(tampered, key), CryptoAuthenticationError);
  }
  // 39 bytes still pass the length check, so the cut shows up as a failed tag and not as a format
  // error.
  EXPECT_THROW(crypto::openAesGcm(sealed.left(sealed.size() - 1), key), CryptoAuthenticationError);
  EXPECT_THROW(crypto::openAesGcm(sealed, crypto::randomSecret(32)), CryptoAuthenticationError);
}

TEST(SecretBytesTest, MoveLeavesSourceEmptyAndClearEmpties) {
  SecretBytes a(QByteArrayView("secret"));
  SecretBytes b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_TRUE(b.equals(QByteArrayView("secret")));
  b.clear();
  EXPECT_TRUE(b.empty());
  QByteArray source("token-text");
  // takeFrom also empties the array it reads, so the caller's variable no longer holds the token.
  SecretBytes taken = SecretBytes::takeFrom(source);
  EXPECT_TRUE(source.isEmpty());
  EXPECT_TRUE(taken.equals(QByteArrayView("token-text")));
}

}  // namespace
}  // namespace quorvex
