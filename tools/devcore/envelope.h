#pragma once
// Opening of the sealed packs that the client hands over instead of a
// plaintext file ("gzip-aesgcm-v1"): 12-byte nonce, AES-256-GCM ciphertext,
// 16-byte tag, under a one-time key sent over IPC; the plaintext is gzip.
#include <QByteArray>
#include <string>

namespace devcore {

struct OpenedPack {
  bool ok = false;
  // Failure kind as the envelope answers name it: "malformed", "decrypt", "empty".
  std::string kind;
  std::string detail;
  std::string text;
};

OpenedPack openSealedPack(const QByteArray& cipher, const std::string& keyBase64);

}  // namespace devcore
