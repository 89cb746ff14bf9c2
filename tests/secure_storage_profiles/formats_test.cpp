// The byte formats of the profile store: sealed packs and their size limits,
// ready sidecars and their binding to one version of "<id>.bin", and the
// content gate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QFileInfo>
#include <QRandomGenerator>

#include "foundation/files/file_system_error.h"
#include "foundation/files/managed_temp.h"
#include "profile_test_support.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/sealed_pack.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/ready_pack_production.h"
#include "secure_storage/vault/ready_sidecar.h"

namespace quorvex::test {
namespace {

// Unpacks a gzip stream in 64 KiB steps. Truncated or damaged input ends the loop with a code
// other than Z_STREAM_END and yields a marker text, so a comparison fails with something readable.
QByteArray gunzip(QByteArrayView in) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead of
  // the zlib wrapper.
  inflateInit2(&zs, 15 + 16);
  QByteArray out;
  char buffer[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = uInt(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    // The chunk is appended before the loop tests rc, so the bytes delivered together with
    // Z_STREAM_END are kept. With 65436 bytes of the buffer left unused, 100 are appended.
    out.append(buffer, qsizetype(sizeof buffer - zs.avail_out));
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : QByteArray("<broken gzip>");
}

// A key text of 44 Base64 characters gives back the 32 raw bytes that AES-GCM takes.
SecretBytes keyOf(const QString& keyText) {
  return SecretBytes(QByteArray::fromBase64(keyText.toLatin1()));
}

// The fixed seed gives the same bytes on each run, and noise hardly compresses, so the gzip length
// follows the input length closely. Whole 32-bit words are filled: if n is not a multiple of 4,
// the last one to three bytes stay zero.
QByteArray randomBytes(qsizetype n) {
  QByteArray out(n, '\0');
  QRandomGenerator gen(42);
  gen.fillRange(reinterpret_cast<quint32*>(out.data()), n / 4);
  return out;
}

// The shortest prefix of `source` whose gzip form is exactly `target` bytes.
qsizetype prefixCompressingTo(const QByteArray& source, qsizetype target) {
  // Binary search that relies on the gzip length not shrinking as the prefix grows. It ends on the
  // first prefix that reaches the target. If the length jumped over the target the result would be
  // larger, so the caller asserts the exact size.
  qsizetype lo = 0, hi = source.size();
  while (lo < hi) {
    const qsizetype mid = (lo + hi) / 2;
    qsizetype length = 0;
    gzipCompress(QByteArrayView(source).first(mid), &length);
    // A prefix that is too short is excluded together with all shorter ones, while one that
    // reaches the target stays in the range as a candidate.
    if (length < target)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

TEST(SealedPackTest, OpensWithItsKeyTextToTheGzipOfThePlaintext) {
  const QByteArray yaml = validConfig();
  SealedPack pack = buildSealedPack(yaml);
  ASSERT_TRUE(pack.built());
  EXPECT_EQ(pack.keyText.size(), 44);
  EXPECT_EQ(pack.rawLength, yaml.size());
  // The sealed form adds 28 bytes to the gzip: a 12-byte nonce in front and a 16-byte tag.
  EXPECT_EQ(pack.cipher->size(), pack.compressedLength + 28);
  const SecretBytes gz = crypto::openAesGcm(pack.cipher->view(), keyOf(pack.keyText));
  EXPECT_EQ(gunzip(gz.view()), yaml);

  SealedPack again = buildSealedPack(yaml);
  EXPECT_NE(again.keyText, pack.keyText) << "every pack draws its own key";
  // Wiping must clear both halves, since either the cipher or the key text left behind would
  // outlive the pack's use.
  pack.wipe();
  EXPECT_TRUE(pack.cipher->empty());
  EXPECT_TRUE(pack.keyText.isEmpty());
}

TEST(SealedPackTest, SizeLimitsOfRawAndCompressedBytes) {
  // A run of one letter compresses to a tiny size, so the raw limit is the one limit in play here.
  const QByteArray atRaw(kPackRawLimit, 'a');
  EXPECT_TRUE(buildSealedPack(atRaw).built());
  const SealedPack overRaw = buildSealedPack(atRaw + "a");
  ASSERT_FALSE(overRaw.built());
  EXPECT_EQ(*overRaw.rejection, "raw 16777217B > 16777216 B");
  // A compressed length of 0 shows that the raw check comes first and the oversized text is never
  // compressed.
  EXPECT_EQ(overRaw.compressedLength, 0);

  // The extra 4096 bytes leave room for the search to reach both the limit and the limit plus one.
  // The total stays a multiple of 4, as randomBytes needs to fill it completely.
  const QByteArray noise = randomBytes(kPackCompressedLimit + 4096);
  const qsizetype exact = prefixCompressingTo(noise, kPackCompressedLimit);
  const SealedPack atCompressed = buildSealedPack(QByteArrayView(noise).first(exact));
  // Guards the search result. Without an exact hit, the boundary check below would test some other
  // size.
  ASSERT_EQ(atCompressed.compressedLength, kPackCompressedLimit);
  EXPECT_TRUE(atCompressed.built());
  // The largest cipher is 1048576 + 28 = 1048604 bytes, the figure the sidecar tests use as the
  // largest payload.
  EXPECT_EQ(atCompressed.cipher->size(), kPackCipherMax);

  const qsizetype over = prefixCompressingTo(noise, kPackCompressedLimit + 1);
  const SealedPack overCompressed = buildSealedPack(QByteArrayView(noise).first(over));
  ASSERT_FALSE(overCompressed.built());
  // Just the start of the message is pinned, and the part in parentheses is left open.
  EXPECT_TRUE(overCompressed.rejection->startsWith("compressed 1048577B > 1048576 B ("))
      << overCompressed.rejection->toStdString();
}

// Two keys are at work: key_ seals the main file and wraps the sidecar's metadata, while the pack
// is sealed under its own key, which travels inside that metadata. The bytes of main_ matter too,
// because a sidecar is bound to the nonce they begin with.
class SidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = crypto::randomSecret(32);
    main_ = crypto::sealAesGcm(validConfig(), key_);
    pack_ = buildSealedPack(validConfig());
  }
  QByteArray encode(qint64 id = 12) const {
    return encodeVaultSidecar(main_, key_, *pack_.cipher, pack_.keyText, id).view().toByteArray();
  }
  // A sidecar laid out by hand, for the checks encode would never fail.
  QByteArray craft(const QByteArray& meta, qsizetype payloadLength) const {
    // The layout is an 8-byte magic, the wrapped length and the payload length, then the two parts
    // themselves. Both lengths are taken from the real parts, so a crafted file passes the outer
    // size checks and fails on its metadata.
    const QByteArray wrapped = crypto::sealAesGcm(meta, key_);
    QByteArray out("TDV2DR01");
    auto u32 = [&](quint32 v) {
      // Big-endian, highest byte first: a length of 86 is written as 00 00 00 56.
      for (int i = 3; i >= 0; --i) out.append(char((v >> (8 * i)) & 0xff));
    };
    u32(quint32(wrapped.size()));
    u32(quint32(payloadLength));
    return out + wrapped + QByteArray(payloadLength, 'p');
  }
  // Builds 58 bytes of plain metadata: schema, a second byte of 1, 8 bytes of id, 12 of nonce, 4
  // of payload length and 32 of key. Sealing adds 28, which gives the 86 seen in the size checks.
  QByteArray meta(qint64 id, QByteArrayView nonce, quint32 payloadLength, char schema = 1) const {
    QByteArray m;
    m.append(schema).append(char(1));
    for (int i = 7; i >= 0; --i) m.append(char((quint64(id) >> (8 * i)) & 0xff));
    m.append(nonce.toByteArray());
    for (int i = 3; i >= 0; --i) m.append(char((payloadLength >> (8 * i)) & 0xff));
    return m + QByteArray(32, 'k');
  }

  SecretBytes key_;
  QByteArray main_;
  SealedPack pack_;
};

TEST_F(SidecarTest, RoundTripGivesThePackBack) {
  const QByteArray file = encode();
  // 16 bytes of header (magic and two lengths), 86 of wrapped metadata, then the pack cipher
  // unchanged.
  EXPECT_EQ(file.size(), 16 + 86 + pack_.cipher->size());
  const PackMaterial back = decodeVaultSidecar(main_, key_, 12, file);
  EXPECT_TRUE(back.cipher->equals(pack_.cipher->view()));
  EXPECT_EQ(back.keyText, pack_.keyText);
  // Looks for the raw key bytes, since the metadata carries the decoded key and not its Base64
  // text.
  EXPECT_FALSE(file.contains(QByteArray::fromBase64(pack_.keyText.toLatin1())))
      << "the pack key is stored only wrapped";
}

TEST_F(SidecarTest, DecodeRefusesEveryBrokenOrForeignSidecar) {
  const QByteArray good = encode();
  QByteArray badMagic = good;
  badMagic[0] = 'X';
  QByteArray badLengths = good;
  // Byte 15 is the low byte of the payload length, so the header now promises a size that no
  // longer matches the file.
  badLengths[15] = char(badLengths[15] + 1);
  // Same text and same key, but a new nonce: the smallest difference that makes a sidecar belong
  // to another version of the bin.
  const QByteArray otherMain = crypto::sealAesGcm(validConfig(), key_);
  const QByteArray nonce = main_.left(12);
  // Each row is meant to reach one particular check. In the payload length row the header and the
  // file agree on 41 while the sealed metadata says 40, so the outer checks pass. Dropping one
  // metadata byte gives a wrapped size of 85 instead of 86.
  const struct {
    const char* name;
    QByteArray file;
    QByteArray main;
    qint64 id;
    QString message;
  } cases[] = {
      {"too short", good.left(15), main_, 12, "persistent vault sidecar size out of range: 15"},
      {"too long", QByteArray(16 + 86 + 1048604 + 1, 'x'), main_, 12,
       "persistent vault sidecar size out of range: 1048707"},
      {"magic", badMagic, main_, 12, "persistent vault sidecar magic mismatch"},
      {"lengths", badLengths, main_, 12, "persistent vault sidecar lengths are invalid"},
      {"other profile", good, main_, 13, "persistent vault profile binding mismatch"},
      {"other generation", good, otherMain, 12, "persistent vault main-cipher binding mismatch"},
      {"payload length", craft(meta(12, nonce, 40), 41), main_, 12,
       "persistent vault payload length binding mismatch"},
      {"schema", craft(meta(12, nonce, 40, 2), 40), main_, 12,
       "persistent vault schema or format unsupported"},
      {"metadata size", craft(meta(12, nonce, 40).chopped(1), 40), main_, 12,
       "persistent vault wrapped metadata size mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      decodeVaultSidecar(c.main, key_, c.id, c.file);
      ADD_FAILURE() << "accepted";
    } catch (const VaultFormatError& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
    }
  }
  // With the wrong key the layout is still sound, and the failure comes from opening the metadata,
  // so the error is of the authentication type and not a format error.
  SecretBytes otherKey = crypto::randomSecret(32);
  EXPECT_THROW(decodeVaultSidecar(main_, otherKey, 12, good), CryptoAuthenticationError);
}

TEST_F(SidecarTest, LengthChecksAcceptTheLargestSidecar) {
  // The payload is filler and no real cipher. Decoding accepts it because it checks lengths and
  // bindings and leaves opening the payload to the pack key's user.
  const QByteArray largest = craft(meta(12, main_.left(12), 1048604), 1048604);
  ASSERT_EQ(largest.size(), 16 + 86 + 1048604);
  EXPECT_EQ(decodeVaultSidecar(main_, key_, 12, largest).cipher->size(), 1048604);
}

TEST_F(SidecarTest, EncodeRefusesPayloadsAndKeysOutOfRange) {
  // 28 bytes is the size of a sealed empty text, nonce plus tag, so 27 cannot be a pack at all.
  const SecretBytes small(QByteArrayView("27 bytes is below the floor"));
  ASSERT_EQ(small.size(), 27);
  // The inner catch checks the message and rethrows. Without the rethrow, EXPECT_THROW would see
  // no exception and fail.
  EXPECT_THROW(
      {
        try {
          encodeVaultSidecar(main_, key_, small, pack_.keyText, 1);
        } catch (const VaultFormatError& e) {
          EXPECT_STREQ(e.what(), "persistent vault payload size out of range: 27");
          throw;
        }
      },
      VaultFormatError);
  EXPECT_THROW(
      {
        try {
          // Well-formed Base64, but eight characters hold at most six bytes, so it is the length
          // check on the decoded key that refuses it.
          encodeVaultSidecar(main_, key_, *pack_.cipher, QStringLiteral("c2hvcnQ="), 1);
        } catch (const VaultFormatError& e) {
          EXPECT_STREQ(e.what(), "persistent vault content key must be 32 bytes");
          throw;
        }
      },
      VaultFormatError);
}

TEST(SidecarNames, CandidateAndGenerationOfANewName) {
  // Twelve leading bytes of 01 give a predictable generation, the digits "01" twelve times over.
  const QByteArray main(40, '\x01');
  const QString ready = newReadySidecarPath("/p", 5, main);
  const QString generation = QString(24, '0').replace(QString(24, '0'), "010101010101010101010101");
  EXPECT_TRUE(ready.startsWith("/p/5.vault-" + generation + "-ready-"));
  EXPECT_TRUE(isCurrentReadySidecarName(QFileInfo(ready).fileName(), 5, generation));
  EXPECT_FALSE(isCurrentReadySidecarName(QFileInfo(ready).fileName(), 5, QString(24, 'f')));
  // Candidate and final path differ in that one word, so both lie in the same folder and share id,
  // generation and suffix.
  EXPECT_EQ(sidecarCandidatePath(ready), QString(ready).replace("-ready-", "-pending-"));
  // A name that is already pending has no ready part to swap and is refused as a wrong argument.
  EXPECT_THROW(sidecarCandidatePath("/p/5.vault-x-pending-y"), ArgumentError);
  // The generation needs the nonce of a plausible bin, and anything under 28 bytes is too short to
  // be one.
  EXPECT_THROW(sidecarGeneration(QByteArray(27, 'x')), VaultFormatError);
}

TEST(ProfileBinTest, DecryptionSortsInputsBeforeAndFailuresAfterOpening) {
  const SecretBytes key = crypto::randomSecret(32);
  const SecretBytes otherKey = crypto::randomSecret(32);
  const SecretBytes shortKey = crypto::randomSecret(31);
  const QByteArray empty = crypto::sealAesGcm({}, key);
  ASSERT_EQ(empty.size(), 28);
  const struct {
    const char* name;
    QByteArray bin;
    // Held by reference, so the keys declared above have to outlive the table.
    const SecretBytes& key;
    ProfileDecryptStatus status;
    const char* detail;
  } cases[] = {
      {"27 bytes", QByteArray(27, 'x'), key, ProfileDecryptStatus::formatCorrupt, "too-short"},
      {"28 bytes of an empty configuration", empty, key, ProfileDecryptStatus::ok, ""},
      {"other key", empty, otherKey, ProfileDecryptStatus::authCorrupt, "gcm-auth"},
      {"short key", empty, shortKey, ProfileDecryptStatus::inputRejected, "key-length"},
      {"over 4 MiB", QByteArray(kDirectCipherLimit + 1, 'x'), key,
       ProfileDecryptStatus::inputRejected, "oversize"},
  };
  // The status tells whose fault a failure is: a bad key length or an oversized file is rejected
  // as input, a short file is corrupt in format, and a failed tag is corrupt in authentication.
  // Merging them would lose the difference between a damaged file and a wrong call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecryptResult r = decryptProfileBin(c.bin, c.key);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.detail, c.detail);
    if (c.status == ProfileDecryptStatus::ok) {
      // An empty configuration still yields a plaintext object, so callers must test for its
      // presence and not for its length.
      EXPECT_TRUE(r.plaintext && r.plaintext->empty());
    }
  }
  // The primitive throws for the same 27 bytes that decryptProfileBin reports as a status.
  EXPECT_THROW(crypto::openAesGcm(QByteArray(27, 'x'), key), CryptoFormatError);

  // The worker's mapping: a pack for a good file, the rejection for the rest.
  const QByteArray bin = crypto::sealAesGcm(validConfig(), key);
  DirectStageResult staged = stageBinCipher(bin, key);
  EXPECT_EQ(staged.status, VaultStagingStatus::ok);
  EXPECT_TRUE(staged.pack.built());
  // The raw length counts the decrypted YAML before compression, not the bin or the gzip.
  EXPECT_EQ(staged.rawLength, validConfig().size());
  EXPECT_EQ(stageBinCipher(bin, otherKey).status, VaultStagingStatus::binAuthCorrupt);
  const DirectStageResult oversize = stageBinCipher(QByteArray(kDirectCipherLimit + 1, 'x'), key);
  EXPECT_EQ(oversize.status, VaultStagingStatus::binInputRejected);
  // Besides the general status, the result names which input rule was broken.
  EXPECT_EQ(oversize.rejection, VaultBinInputRejection::cipherOversize);
}

// --- content gate -------------------------------------------------------------

TEST(ContentGateTest, ProvesRemoteLinesOrRefuses) {
  // A null detail marks rows whose parser message is not pinned. Some rows look surprising but are
  // deliberate: ' Direct ' is local despite its case and spaces, a quoted empty type counts as
  // remote while a null one does not, and a broken tail makes the whole text undecidable even
  // after a remote node. A second document is ignored.
  const struct {
    const char* name;
    const char* yaml;
    ManagedConfigVerdict verdict;
    const char* detail;
  } cases[] = {
      {"blank", "  \n\t\n", ManagedConfigVerdict::noRemoteNodes, "blank"},
      {"list at the top", "- a\n- b\n", ManagedConfigVerdict::noRemoteNodes, "top-level-not-map"},
      {"local types only",
       "proxies:\n  - {name: a, type: ' Direct '}\n  - {name: b, type: REJECT}\n",
       ManagedConfigVerdict::noRemoteNodes, "no-proxies"},
      {"providers only",
       "proxies:\n  - {name: a, type: direct}\nproxy-providers:\n  p: {type: http, url: u}\n",
       ManagedConfigVerdict::noRemoteNodes, "provider-only"},
      {"null providers", "proxy-providers: ~\n", ManagedConfigVerdict::noRemoteNodes, "no-proxies"},
      {"entry without type", "proxies:\n  - {name: a}\n  - plain\n",
       ManagedConfigVerdict::noRemoteNodes, "no-proxies"},
      {"one remote node", "proxies:\n  - {name: d, type: dns}\n  - {name: s, type: ss}\n",
       ManagedConfigVerdict::hasRemoteNodes, ""},
      {"not yaml", "proxies: [unclosed\n", ManagedConfigVerdict::undecidable, nullptr},
      {"a broken tail after a remote node", "proxies:\n  - {name: s, type: ss}\nrules: [unclosed\n",
       ManagedConfigVerdict::undecidable, nullptr},
      {"nested settings before the list",
       "dns:\n  nameserver: [a, b]\n  fallback-filter: {geoip: true}\nproxies:\n  - {name: t, type: trojan}\n",
       ManagedConfigVerdict::hasRemoteNodes, ""},
      {"an alias to a remote node", "base: &b {name: s, type: vmess}\nproxies:\n  - *b\n",
       ManagedConfigVerdict::hasRemoteNodes, ""},
      {"a null type", "proxies:\n  - {name: a, type: ~}\n  - {name: b, type: }\n",
       ManagedConfigVerdict::noRemoteNodes, "no-proxies"},
      {"a quoted empty type names a type", "proxies:\n  - {name: a, type: ''}\n",
       ManagedConfigVerdict::hasRemoteNodes, ""},
      {"empty providers", "proxies: []\nproxy-providers:\n", ManagedConfigVerdict::noRemoteNodes, "no-proxies"},
      {"only the first document", "proxies:\n  - {name: a, type: direct}\n---\nproxies:\n  - {name: s, type: ss}\n",
       ManagedConfigVerdict::noRemoteNodes, "no-proxies"},
      {"a scalar document", "just text\n", ManagedConfigVerdict::noRemoteNodes, "top-level-not-map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ManagedContentCheck check = checkManagedContent(QString::fromUtf8(c.yaml));
    EXPECT_EQ(check.verdict, c.verdict);
    // The parser's wording is left open, but an undecidable verdict must still say something about
    // the cause.
    if (c.detail)
      EXPECT_EQ(check.detail, c.detail);
    else
      EXPECT_FALSE(check.detail.isEmpty()) << "names the parse failure";
  }
}

}  // namespace
}  // namespace quorvex::test
