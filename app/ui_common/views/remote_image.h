#pragma once
// Images from outside: a view of a URL through a disk cache, the decoder of
// inline "…base64,…" image texts, and the icons of installed apps (the
// cache by package name, the 42 × 42 view and its failure box).
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QHash>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"

class QLabel;
class QStackedLayout;

namespace quorvex {

// An image from outside is drawn at most this large on a side (the widget's
// own size when it has one), and a file over kMaxImageBytes is not drawn:
// an image that declares 20000 × 20000 must not become a pixmap that size.
inline constexpr int kMaxImageSide = 1024;
inline constexpr qint64 kMaxImageBytes = 8 * 1024 * 1024;

// The platform's image cache (download, expiry, file store). A download
// stops and fails once its body passes kMaxImageBytes.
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

using AppIcon = std::optional<QByteArray>;

// The icons of installed apps by package name, one cache for the process
// (made at first use). A name loads once: a second view of it joins the
// load in flight; the answer (also "no icon") is kept. The loader gets 10 s;
// a failure or a time-out is no icon. This desktop lists no apps, so its
// loader answers no icon for every name.
class AppIconCache {
 public:
  using Loader = std::function<QCoro::Task<AppIcon>(QString packageName)>;
  static constexpr std::chrono::milliseconds kLoadLimit{10000};

  // No loader: this desktop's, which has no icons. `clock`: the app clock.
  explicit AppIconCache(Loader loader = {}, Clock* clock = nullptr);
  static AppIconCache& instance();

  // The kept answer of a loaded name; none while it is not loaded.
  std::optional<AppIcon> loaded(const QString& packageName) const;
  SharedTask<AppIcon> load(const QString& packageName);
  PackageIconFailures& failures() { return failures_; }
  int loaderRuns() const { return runs_; }

 private:
  struct Pending {
    Completer<AppIcon> completer;
    int id = 0;
  };
  static QCoro::Task<> run(AppIconCache* self, QString packageName, int id);

  Loader loader_;
  Clock* clock_;
  QHash<QString, AppIcon> loaded_;
  QHash<QString, Pending> inFlight_;
  PackageIconFailures failures_;
  int counter_ = 0;
  int runs_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// An installed app's icon in a 42 × 42 box: empty until (and unless) the
// cache has one; bytes that do not draw leave the box empty, logged once.
class AppIconImage : public QWidget {
  Q_OBJECT
 public:
  explicit AppIconImage(QString packageName, AppIconCache* cache = nullptr, QWidget* parent = nullptr);
  // Another package: a load still on its way for the old one is dropped.
  void setPackageName(QString packageName);
  bool hasIcon() const { return icon_.has_value(); }
  QSize sizeHint() const override { return {42, 42}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void start();
  AppIconCache& cache_;
  QString packageName_;
  AppIcon icon_;
  int generation_ = 0;
};

}  // namespace quorvex
