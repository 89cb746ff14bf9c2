/*
 * Turns a URL or a package name into something drawn, through two separate paths. ImageCacheWidget
 * starts on its first show, asks the cache for a file, publishes it, and downloads a fresh one
 * when the entry is missing or expired. AppIconImage asks AppIconCache, which keeps answers, lets
 * several views share one load and completes it for them together. Both views number their loads
 * with generation_, and a coroutine that resumes under an older number ends without touching the
 * view.
 */
#include "ui_common/views/remote_image.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QTimer>
#include <QSvgRenderer>

#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

// The dot does not match a line break, so the capture ends with its line:
// "data:image/png;base64,AAEC" gives the three bytes 0, 1, 2. A character outside Latin-1 becomes
// "?" in toLatin1(), which is not Base64 and so ends in none.
std::optional<QByteArray> decodeDataUrlImage(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("base64,(.*)"));
  const auto m = pattern.match(text);
  const QString group = m.hasMatch() ? m.captured(1) : QString();
  if (group.isEmpty()) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(group.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

ImageCacheWidget::ImageCacheWidget(ImageCachePort* cache, QString url, QWidget* placeholder, QWidget* parent)
    : QWidget(parent), cache_(cache), url_(std::move(url)), placeholder_(placeholder) {
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  picture_ = plainLabel(this);
  picture_->setAlignment(Qt::AlignCenter);
  // The first widget added to an empty stacked layout becomes its current one, so the placeholder
  // shows until publish() has a picture. Adding it also gives it this widget as parent.
  stack_->addWidget(placeholder_);
  stack_->addWidget(picture_);
}

void ImageCacheWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // started_ is also set by setUrl() through load(), so a URL set before the first show is not
  // loaded twice, and hiding and showing again does not reload.
  if (!started_) load();
}

void ImageCacheWidget::setUrl(QString url) {
  url_ = std::move(url);
  file_.clear();
  stack_->setCurrentWidget(placeholder_);
  load();
}

void ImageCacheWidget::load() {
  started_ = true;
  // Counted up before the empty check, so that setting an empty URL also cancels a load still on
  // its way.
  const int generation = ++generation_;
  if (url_.isEmpty()) return;
  run(this, cache_, url_, generation);
}

// Static, with its arguments by value, because the widget may be deleted while the coroutine is
// suspended. After each co_await, self and the generation are checked before the widget is used:
// if setUrl() raises generation_ from 1 to 2 during the lookup, run 1 ends there.
QCoro::Task<> ImageCacheWidget::run(QPointer<ImageCacheWidget> self, ImageCachePort* cache, QString url,
                                    int generation) {
  std::optional<ImageCachePort::Entry> entry;
  try {
    entry = co_await cache->lookup(url);
  } catch (const std::exception& e) {
    // A failed lookup leaves entry empty and goes on to the download, like a URL that is not
    // cached.
    appLog(QStringLiteral("ImageCacheWidget cache lookup failed: %1, error: %2, stackTrace: ").arg(url, QString::fromUtf8(e.what())));
  }
  if (!self || self->generation_ != generation) co_return;
  if (entry) {
    // An expired entry is shown too, while its replacement downloads; if that download fails, the
    // old picture stays.
    self->publish(entry->file);
    if (entry->validTill > appClock().now()) co_return;
  }
  try {
    const ImageCachePort::Entry downloaded = co_await cache->download(url);
    if (!self || self->generation_ != generation) co_return;
    self->publish(downloaded.file);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("ImageCacheWidget download failed: %1, error: %2, stackTrace: ").arg(url, QString::fromUtf8(e.what())));
  }
}

namespace {

// The size an image is drawn at: the widget's, else its own kept within
// kMaxImageSide on each side.
QSize drawnSize(const QSize& widget, const QSize& declared) {
  // A non-empty widget size wins, cut on each side separately. Otherwise the image's proportions
  // are kept and it is not enlarged: 4000 × 2000 gives 1024 × 512, and 300 × 200 stays as it is.
  if (!widget.isEmpty()) return widget.boundedTo(QSize(kMaxImageSide, kMaxImageSide));
  if (declared.isEmpty()) return {};
  return declared.scaled(declared.boundedTo(QSize(kMaxImageSide, kMaxImageSide)), Qt::KeepAspectRatio);
}

}  // namespace

void ImageCacheWidget::publish(const QString& file) {
  // Set before decoding, so shownFile() names the last published file even when it could not be
  // drawn and the placeholder shows.
  file_ = file;
  QPixmap pixmap;
  if (QFileInfo(file).size() > kMaxImageBytes) {
    appLog(QStringLiteral("ImageCacheWidget image too large: %1 bytes").arg(QFileInfo(file).size()));
  } else if (url_.endsWith(QLatin1String(".svg"))) {
    QSvgRenderer renderer(file);
    const QSize target = renderer.isValid() ? drawnSize(size(), renderer.defaultSize()) : QSize();
    if (!target.isEmpty()) {
      pixmap = QPixmap(target);
      // A new pixmap's content is undefined until it is filled, and the drawing may not cover the
      // whole of it.
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      renderer.render(&painter);
    }
  } else {
    // The raster path decodes raster formats only, even where an SVG image
    // plug-in is installed: the ".svg" ending alone chooses the vector path.
    // A large image is decoded straight at the size it is drawn at.
    QImageReader reader(file);
    if (!reader.format().startsWith("svg")) {
      const QSize declared = reader.size();
      // The empty widget size leaves only the 1024 limit here; the fit to the widget follows
      // below.
      const QSize target = drawnSize(QSize(), declared);
      if (declared.isValid() && target != declared) reader.setScaledSize(target);
      pixmap = QPixmap::fromImage(reader.read());
    }
  }
  if (pixmap.isNull()) {
    stack_->setCurrentWidget(placeholder_);
    return;
  }
  // A vector picture already has this size and is used unscaled. A raster one is fitted: 400 × 200
  // in a 100 × 100 widget becomes 100 × 50.
  const QSize box = drawnSize(size(), pixmap.size());
  picture_->setPixmap(pixmap.size() == box ? pixmap
                                           : pixmap.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  stack_->setCurrentWidget(picture_);
}

bool ImageCacheWidget::showsPlaceholder() const { return stack_->currentWidget() == placeholder_; }

// The box has no parent, so the caller must adopt or delete it.
QWidget* PackageIconFailures::failed(const QString& packageName, const QString& error, const QString& stack) {
  if (!logged_.contains(packageName)) {
    logged_.insert(packageName);
    appLog(QStringLiteral("[package-icon] render failed: packageName=%1 error=%2\n%3").arg(packageName, error, stack));
  }
  auto* box = new QWidget;
  box->setFixedSize(42, 42);
  return box;
}

AppIconCache::AppIconCache(Loader loader, Clock* clock) : loader_(std::move(loader)), clock_(clock) {
  if (!loader_) loader_ = [](QString) -> QCoro::Task<AppIcon> { co_return std::nullopt; };
}

AppIconCache& AppIconCache::instance() {
  static AppIconCache cache;
  return cache;
}

// The two optionals mean different things: an empty outer one is a name not loaded yet, an empty
// inner one a finished load without an icon.
std::optional<AppIcon> AppIconCache::loaded(const QString& packageName) const {
  const auto it = loaded_.constFind(packageName);
  if (it == loaded_.cend()) return std::nullopt;
  return *it;
}

SharedTask<AppIcon> AppIconCache::load(const QString& packageName) {
  if (packageName.isEmpty()) return SharedTask<AppIcon>::ready(std::nullopt);
  if (const auto it = loaded_.constFind(packageName); it != loaded_.cend()) return SharedTask<AppIcon>::ready(*it);
  if (const auto it = inFlight_.constFind(packageName); it != inFlight_.cend()) return it->completer.task();
  Pending pending;
  pending.id = ++counter_;
  SharedTask<AppIcon> task = pending.completer.task();
  inFlight_.insert(packageName, pending);
  // The loader runs on the loop's next turn, not inside the view's start.
  std::weak_ptr<bool> alive = alive_;
  // The timer has no context object and fires even after the cache is gone, so alive is tested
  // before this is used.
  QTimer::singleShot(0, [this, alive, packageName, id = pending.id] {
    if (alive.expired()) return;
    QCoro::Task<> running = run(this, packageName, id);
    Q_UNUSED(running);
  });
  return task;
}

QCoro::Task<> AppIconCache::run(AppIconCache* self, QString packageName, int id) {
  std::weak_ptr<bool> alive = self->alive_;
  // Tests alive first, since self may dangle after a suspension, then that the entry in flight is
  // still the one this run was started for.
  auto current = [&] {
    if (alive.expired()) return false;
    const auto it = self->inFlight_.constFind(packageName);
    return it != self->inFlight_.cend() && it->id == id;
  };
  if (!current()) co_return;
  ++self->runs_;
  QString error;
  AppIcon icon;
  try {
    QCoro::Task<AppIcon> loading = self->loader_(packageName);
    Clock& clock = self->clock_ ? *self->clock_ : appClock();
    auto racing = withBudget<AppIcon>(std::move(loading), kLoadLimit, {}, clock);
    const BudgetResult<AppIcon> result = co_await std::move(racing);
    if (result.ok()) icon = *result.value;
    else error = result.timedOut() ? QStringLiteral("timed out after 10 s") : result.errorMessage;
  } catch (...) {
    error = describeException(std::current_exception());
  }
  if (!current()) co_return;
  // The answer moves from inFlight_ to loaded_ before the waiters resume, so one that calls load()
  // again finds it kept. A failure is stored as no icon and is not retried. Completing comes last;
  // self is not used after it.
  Completer<AppIcon> completer = self->inFlight_.take(packageName).completer;
  self->loaded_.insert(packageName, icon);
  if (!error.isEmpty())
    appLog(QStringLiteral("[package-icon] load failed: packageName=%1 error=%2\n").arg(packageName, error));
  completer.complete(icon);
}

AppIconImage::AppIconImage(QString packageName, AppIconCache* cache, QWidget* parent)
    : QWidget(parent), cache_(cache ? *cache : AppIconCache::instance()), packageName_(std::move(packageName)) {
  setFixedSize(42, 42);
  start();
}

void AppIconImage::setPackageName(QString packageName) {
  if (packageName == packageName_) return;
  packageName_ = std::move(packageName);
  start();
}

void AppIconImage::start() {
  const int generation = ++generation_;
  icon_.reset();
  // update() only schedules a paint, so an icon taken from the cache just below is drawn by this
  // same request.
  update();
  if (packageName_.isEmpty()) return;
  if (const std::optional<AppIcon> kept = cache_.loaded(packageName_)) {
    icon_ = *kept;
    return;
  }
  SharedTask<AppIcon> loading = cache_.load(packageName_);
  // The lambda captures nothing: its parameters are copied into the coroutine, whereas captures
  // would die with the temporary lambda at the first suspension.
  [](QPointer<AppIconImage> self, SharedTask<AppIcon> loading, int generation) -> QCoro::Task<> {
    AppIcon icon;
    try {
      icon = co_await loading;
    } catch (...) {
      co_return;
    }
    if (!self || self->generation_ != generation) co_return;
    self->icon_ = std::move(icon);
    self->update();
  }(this, std::move(loading), generation);
}

void AppIconImage::paintEvent(QPaintEvent*) {
  if (!icon_) return;
  QImage image;
  if (!image.loadFromData(*icon_)) {
    // Only the once-per-name log entry is wanted here, so the box is discarded. Dropping icon_
    // keeps later paints from decoding the same bytes again.
    cache_.failures().failed(packageName_, QStringLiteral("the bytes are no image"), QString())->deleteLater();
    icon_.reset();
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QImage fitted = image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Centres the fitted image: 96 × 48 becomes 42 × 21 and is drawn at (0, 10).
  painter.drawImage(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

}  // namespace quorvex
