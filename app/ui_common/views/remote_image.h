#pragma once
// Images from outside: a view of a URL through a disk cache, the decoder of
// inline "…base64,…" image texts, and the package icon's failure box.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;

namespace quorvex {

// The platform's image cache (download, expiry, file store).
class ImageCachePort {
 public:
  struct Entry {
    QString file;
    QDateTime validTill;
  };
  virtual ~ImageCachePort() = default;
  // The cached entry of a URL, none when absent; may throw.
  virtual QCoro::Task<std::optional<Entry>> lookup(QString url) = 0;
  // Downloads the URL into the cache (key = the URL); may throw.
  virtual QCoro::Task<Entry> download(QString url) = 0;
};

// The bytes after the first "base64," (same line); none when there is no
// such text, nothing after it, or it is not Base64.
std::optional<QByteArray> decodeDataUrlImage(const QString& text);

class ImageCacheWidget : public QWidget {
  Q_OBJECT
 public:
  // The cache is a long-lived service; `placeholder` shows while there is
  // no drawable file.
  ImageCacheWidget(ImageCachePort* cache, QString url, QWidget* placeholder, QWidget* parent = nullptr);

  // Starts (again) with the current URL; a newer load supersedes older ones.
  void load();
  void setUrl(QString url);
  QString shownFile() const { return file_; }
  bool showsPlaceholder() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  static QCoro::Task<> run(QPointer<ImageCacheWidget> self, ImageCachePort* cache, QString url, int generation);
  void publish(const QString& file);

  ImageCachePort* cache_;
  QString url_;
  QString file_;
  int generation_ = 0;
  bool started_ = false;
  QStackedLayout* stack_;
  QWidget* placeholder_;
  QLabel* picture_;
};

// A package icon that cannot be drawn: an empty 42 × 42 box, and the failure
// logged once per package name.
class PackageIconFailures {
 public:
  QWidget* failed(const QString& packageName, const QString& error, const QString& stack);

 private:
  QSet<QString> logged_;
};

}  // namespace quorvex
