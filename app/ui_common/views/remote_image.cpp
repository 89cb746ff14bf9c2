#include "ui_common/views/remote_image.h"

#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QSvgRenderer>

#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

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
  picture_ = new QLabel(this);
  picture_->setAlignment(Qt::AlignCenter);
  stack_->addWidget(placeholder_);
  stack_->addWidget(picture_);
}

void ImageCacheWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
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
  const int generation = ++generation_;
  if (url_.isEmpty()) return;
  run(this, cache_, url_, generation);
}

QCoro::Task<> ImageCacheWidget::run(QPointer<ImageCacheWidget> self, ImageCachePort* cache, QString url,
                                    int generation) {
  std::optional<ImageCachePort::Entry> entry;
  try {
    entry = co_await cache->lookup(url);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("ImageCacheWidget cache lookup failed: %1, error: %2, stackTrace: ").arg(url, QString::fromUtf8(e.what())));
  }
  if (!self || self->generation_ != generation) co_return;
  if (entry) {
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

void ImageCacheWidget::publish(const QString& file) {
  file_ = file;
  QPixmap pixmap;
  if (url_.endsWith(QLatin1String(".svg"))) {
    QSvgRenderer renderer(file);
    if (renderer.isValid()) {
      pixmap = QPixmap(size().isEmpty() ? renderer.defaultSize() : size());
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      renderer.render(&painter);
    }
  } else {
    // The raster path decodes raster formats only, even where an SVG image
    // plug-in is installed: the ".svg" ending alone chooses the vector path.
    QImageReader reader(file);
    if (!reader.format().startsWith("svg")) pixmap = QPixmap::fromImage(reader.read());
  }
  if (pixmap.isNull()) {
    stack_->setCurrentWidget(placeholder_);
    return;
  }
  picture_->setPixmap(pixmap.scaled(size().isEmpty() ? pixmap.size() : size(), Qt::KeepAspectRatio,
                                    Qt::SmoothTransformation));
  stack_->setCurrentWidget(picture_);
}

bool ImageCacheWidget::showsPlaceholder() const { return stack_->currentWidget() == placeholder_; }

QWidget* PackageIconFailures::failed(const QString& packageName, const QString& error, const QString& stack) {
  if (!logged_.contains(packageName)) {
    logged_.insert(packageName);
    appLog(QStringLiteral("[package-icon] render failed: packageName=%1 error=%2\n%3").arg(packageName, error, stack));
  }
  auto* box = new QWidget;
  box->setFixedSize(42, 42);
  return box;
}

}  // namespace quorvex
