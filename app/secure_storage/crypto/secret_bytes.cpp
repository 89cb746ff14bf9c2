/*
 * Keeps secret bytes in one heap buffer with a single owner and overwrites them before the memory
 * is released. Moves pass the pointer on and leave the source empty; the destructor and move
 * assignment both go through clear(). An empty holder is a null pointer with size 0.
 */
#include "secure_storage/crypto/secret_bytes.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <utility>

namespace quorvex {

SecretBytes::SecretBytes(qsizetype n) {
  if (n <= 0) return;
  data_ = new unsigned char[static_cast<std::size_t>(n)]();
  size_ = n;
}

SecretBytes::SecretBytes(const void* data, qsizetype n) : SecretBytes(n) {
  if (n > 0) std::memcpy(data_, data, static_cast<std::size_t>(n));
}

SecretBytes SecretBytes::fromUtf8(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  return takeFrom(utf8);
}

SecretBytes SecretBytes::takeFrom(QByteArray& source) {
  SecretBytes out(source.constData(), source.size());
  wipeByteArray(source);
  source.clear();
  return out;
}

SecretBytes::~SecretBytes() {
  clear();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // Without this test a self-move would wipe the value it is meant to keep.
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

QString SecretBytes::toUtf8String() const {
  return QString::fromUtf8(reinterpret_cast<const char*>(data_), size_);
}

void SecretBytes::clear() {
  if (data_ != nullptr) {
    // OPENSSL_cleanse rather than memset, which a compiler may drop for memory that is about to be
    // freed.
    OPENSSL_cleanse(data_, static_cast<std::size_t>(size_));
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
}

bool SecretBytes::equals(const SecretBytes& other) const {
  return equals(other.view());
}

bool SecretBytes::equals(QByteArrayView other) const {
  // Only the contents are compared in constant time; a different length returns at once.
  if (other.size() != size_) return false;
  if (size_ == 0) return true;
  return CRYPTO_memcmp(data_, other.data(), static_cast<std::size_t>(size_)) == 0;
}

void wipeByteArray(QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  // data() detaches; a shared copy elsewhere stays that holder's to wipe.
  OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

void wipeString(QString& text) {
  if (text.isEmpty()) return;
  // A QChar takes two bytes, so a text of size 10 needs 20 bytes overwritten.
  OPENSSL_cleanse(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
  text.clear();
}

}  // namespace quorvex
