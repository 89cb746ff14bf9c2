/*
 * Pins down the text form of a vault key record and the way answer strings are sorted into vault
 * envelopes and plain messages. An answer that starts with the envelope marker is split into a
 * failure kind and a detail. The same distinction then decides whether a validation passes, is
 * rejected or falls back to the path, and which exception a failed fetch raises. Expected texts
 * are written out in full, so a change in wording or member order shows up here.
 */
#include "secure_storage/vault/vault_key_record.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(VaultKeyRecordTest, WireFormKeepsMemberOrderAndLogFormHidesTheKey) {
  // 43 letters and one "=" make 44 characters, the base64 length of a 32-byte key and the keyLen
  // expected in the log text.
  const VaultKeyRecord record{1, ".handoff-00112233445566778899aabb.bin", kSealedPackFormat,
                              QString(43, QChar('K')) + "="};
  // Compared as bytes, not as parsed JSON, so members in another order fail even though the JSON
  // would mean the same.
  EXPECT_EQ(
      encodeVaultKeyRecord(record),
      QByteArray(
          R"({"vault":{"v":1,"name":".handoff-00112233445566778899aabb.bin",)"
          R"("format":"gzip-aesgcm-v1","key":"KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK="}})"));
  const QString log = describe(record);
  EXPECT_EQ(
      log, "vault(v=1 name=.handoff-00112233445566778899aabb.bin format=gzip-aesgcm-v1 keyLen=44)");
  EXPECT_FALSE(log.contains("KKKK"));
}

TEST(VaultEnvelopeTest, ParsesKindAndDetail) {
  // The kind ends at the first colon after the marker and the rest is the detail, so "read:a:b"
  // keeps "a:b". Spaces around either part are trimmed, and the colon before the kind may be
  // absent. Kinds match by exact case: "Decrypt" becomes unknown but keeps its detail "x".
  struct Case {
    const char* answer;
    VaultEnvelopeFailure failure;
    const char* detail;
  } cases[] = {
      {"@vault:v1:envelope:decrypt:tag mismatch", VaultEnvelopeFailure::decrypt, "tag mismatch"},
      {"@vault:v1:envelopedecrypt", VaultEnvelopeFailure::decrypt, ""},
      {"@vault:v1:envelope:  read  :  no such file ", VaultEnvelopeFailure::read, "no such file"},
      {"@vault:v1:envelope:malformed", VaultEnvelopeFailure::malformed, ""},
      {"@vault:v1:envelope:empty:", VaultEnvelopeFailure::empty, ""},
      {"@vault:v1:envelope:Decrypt:x", VaultEnvelopeFailure::unknown, "x"},
      {"@vault:v1:envelope", VaultEnvelopeFailure::unknown, ""},
      {"@vault:v1:envelope:read:a:b", VaultEnvelopeFailure::read, "a:b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto parsed = readVaultEnvelope(QString::fromUtf8(c.answer));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->failure(), c.failure);
    EXPECT_EQ(parsed->detail(), QString::fromUtf8(c.detail));
  }
  EXPECT_FALSE(readVaultEnvelope("rule parse error: line 3"));
  // The marker must be the very first characters; one leading space turns the answer into a plain
  // message.
  EXPECT_FALSE(readVaultEnvelope(" @vault:v1:envelope:read"));
  EXPECT_EQ(readVaultEnvelope("@vault:v1:envelope:decrypt:bad tag")->text(),
            "VaultEnvelopeException(decrypt): bad tag");
}

TEST(VaultEnvelopeTest, ValidationDisposition) {
  // An empty answer means success. Of the envelopes here only the kind "empty" rejects; read,
  // decrypt and an unrecognised kind fall back to the path. A plain message is a verdict on the
  // content itself, so it rejects too.
  struct Case {
    const char* answer;
    VaultValidateDisposition disposition;
  } cases[] = {
      {"", VaultValidateDisposition::passed},
      {"@vault:v1:envelope:empty", VaultValidateDisposition::rejected},
      {"@vault:v1:envelope:read:gone", VaultValidateDisposition::fallbackToPath},
      {"@vault:v1:envelope:decrypt", VaultValidateDisposition::fallbackToPath},
      {"@vault:v1:envelope:whatever", VaultValidateDisposition::fallbackToPath},
      {"yaml: line 2: mapping values are not allowed", VaultValidateDisposition::rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(validateDisposition(QString::fromUtf8(c.answer)), c.disposition);
  }
}

TEST(VaultEnvelopeTest, FetchFailureRaisesEnvelopeOrPlainMessage) {
  try {
    throwVaultFetchFailure("@vault:v1:envelope:read:missing");
  } catch (const VaultEnvelopeException& e) {
    EXPECT_EQ(e.failure(), VaultEnvelopeFailure::read);
  }
  try {
    throwVaultFetchFailure("core busy");
  } catch (const VaultEnvelopeException&) {
    FAIL() << "a plain message is not an envelope";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "core busy");
  }
}

}  // namespace
}  // namespace quorvex
