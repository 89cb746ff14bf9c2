#pragma once
// Bytes that must not outlive their use: keys, plaintext, tokens. The buffer
// is wiped when the holder goes away, when it is cleared and when it is moved
// from, on success and on failure alike. It never grows after construction,
// so no stray copy is left behind by a reallocation.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <memory>

namespace quorvex {

class SecretBytes {
 public:
  SecretBytes() = default;
  // n zero bytes.
  explicit SecretBytes(qsizetype n);
  SecretBytes(const void* data, qsizetype n);
  explicit SecretBytes(QByteArrayView bytes) : SecretBytes(bytes.data(), bytes.size()) {}
  // Takes the UTF-8 bytes of a text.
  static SecretBytes fromUtf8(const QString& text);
  // Takes the bytes and wipes the source array (when it is not shared).
  static SecretBytes takeFrom(QByteArray& source);

  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  SecretBytes clone() const { return SecretBytes(data_, size_); }

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  qsizetype size() const { return size_; }
  bool empty() const { return size_ == 0; }
  QByteArrayView view() const {
    return QByteArrayView(reinterpret_cast<const char*>(data_), size_);
  }
  // A text copy for callers that need one (an HTTP header, say); the caller
  // owns that copy.
  QString toUtf8String() const;

  // Overwrites with zeros and releases the buffer.
  void clear();

  // Constant-time comparison of contents.
  bool equals(const SecretBytes& other) const;
  bool equals(QByteArrayView other) const;

 private:
  unsigned char* data_ = nullptr;
  qsizetype size_ = 0;
};

// Overwrites a plain byte array in place (for buffers that had to be a
// QByteArray on their way through an API). Detaches first so that the bytes
// wiped are the ones this holder sees.
void wipeByteArray(QByteArray& bytes);
void wipeString(QString& text);

}  // namespace quorvex
