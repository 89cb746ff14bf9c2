#include "ui_common/theme/icons.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QIconEngine>
#include <QStyle>
#include <QStyleOption>
#include <vector>
#include <QPainter>
#include <QPixmapCache>
#include <QRegularExpression>
#include <QSvgRenderer>

#include "foundation/async/worker.h"

namespace quorvex {
namespace {

const char* body(IconName name) {
  switch (name) {
    case IconName::search: return R"(<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l5 5"/>)";
    case IconName::close: return R"(<path d="M6 6l12 12M18 6L6 18"/>)";
    case IconName::arrowBack: return R"(<path d="M20 12H5M11 5l-7 7 7 7"/>)";
    case IconName::moreVert:
      return R"(<circle cx="12" cy="5.5" r="1.2" fill="C"/><circle cx="12" cy="12" r="1.2" fill="C"/><circle cx="12" cy="18.5" r="1.2" fill="C"/>)";
    case IconName::check: return R"(<path d="M5 12.5l4.5 4.5L19 7.5"/>)";
    case IconName::info: return R"(<circle cx="12" cy="12" r="9"/><path d="M12 11v6"/><circle cx="12" cy="7.5" r="0.6" fill="C"/>)";
    case IconName::chevronRight: return R"(<path d="M9.5 6l6 6-6 6"/>)";
    case IconName::add: return R"(<path d="M12 5v14M5 12h14"/>)";
    case IconName::edit: return R"(<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>)";
    case IconName::remove: return R"(<path d="M5 7h14M10 7V4.5h4V7M7 7l1 13h8l1-13"/>)";
    case IconName::refresh: return R"(<path d="M19 12a7 7 0 1 1-2.05-4.95"/><path d="M19 4v4h-4"/>)";
    case IconName::networkCheck:
      return R"(<path d="M2.5 9a14 14 0 0 1 19 0M5.5 12.5a9.5 9.5 0 0 1 13 0M8.5 16a5 5 0 0 1 7 0"/><circle cx="12" cy="19.5" r="1" fill="C"/>)";
    case IconName::brokenImage:
      return R"(<path d="M4 4h16v9l-3-3-4 4-3-3-6 6z"/><path d="M4 17v3h16v-4"/>)";
    case IconName::settings:
      return R"(<circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>)";
    case IconName::copy: return R"(<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3"/>)";
    case IconName::bolt: return R"(<path d="M13 2L5 14h6l-1 8 8-12h-6z"/>)";
    case IconName::shield: return R"(<path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z"/><path d="M8.5 12l2.5 2.5 4.5-5"/>)";
    case IconName::globe:
      return R"(<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3c3 3.5 3 14.5 0 18M12 3c-3 3.5-3 14.5 0 18"/>)";
    case IconName::rule: return R"(<path d="M4 6h10M4 12h16M4 18h7"/><circle cx="18" cy="6" r="2"/>)";
    case IconName::help:
      return R"(<circle cx="12" cy="12" r="9"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7v.5"/><circle cx="12" cy="17" r="0.6" fill="C"/>)";
    case IconName::gift: return R"(<rect x="4" y="9" width="16" height="11" rx="1"/><path d="M3 9h18M12 9v11M12 9c-3 0-5-1.5-5-3s2.5-2 5 3c2.5-5 5-4.5 5-3s-2 3-5 3"/>)";
    case IconName::cart: return R"(<path d="M3 4h2l2.5 11h11L21 7H6.5"/><circle cx="9" cy="19" r="1.3"/><circle cx="17" cy="19" r="1.3"/>)";
    case IconName::warning: return R"(<path d="M12 3.5l9.5 16.5h-19z"/><path d="M12 10v4.5"/><circle cx="12" cy="17.3" r="0.6" fill="C"/>)";
    case IconName::expandMore: return R"(<path d="M6 9.5l6 6 6-6"/>)";
    case IconName::expandLess: return R"(<path d="M6 14.5l6-6 6 6"/>)";
    case IconName::myLocation:
      return R"(<circle cx="12" cy="12" r="7"/><circle cx="12" cy="12" r="2.5" fill="C"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3"/>)";
  }
  return "";
}

}  // namespace

QPixmap iconPixmap(IconName name, const QColor& color, int size, qreal dpr) {
  // Every card and row asks for the same few tinted icons: each is drawn
  // once, and the rest are the cache's copies.
  const QString key = QStringLiteral("qv-icon:%1:%2:%3:%4")
                          .arg(int(name))
                          .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                          .arg(size)
                          .arg(dpr);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  const QString c = color.name(QColor::HexRgb);
  QString svg = QStringLiteral(
                    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="C" )"
                    R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round" stroke-opacity="A" fill-opacity="A">)") +
                QString::fromLatin1(body(name)) + QStringLiteral("</svg>");
  svg.replace(QStringLiteral("\"C\""), u'"' + c + u'"');
  svg.replace(QStringLiteral("\"A\""), QStringLiteral("\"%1\"").arg(color.alphaF()));
  QSvgRenderer renderer(svg.toUtf8());
  QPixmap pixmap(QSize(size, size) * dpr);
  pixmap.fill(Qt::transparent);
  pixmap.setDevicePixelRatio(dpr);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, size, size));
  painter.end();
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

namespace {

// Draws the icon for the screen it is painted on, when it is first painted
// there: building a control no longer draws a high-density copy for a
// screen it may never meet. It answers what an icon holding the 1x and 2x
// pixmaps answered: the nearer of the two, scaled down to a smaller ask,
// and the style's look for the other modes.
class TintedIconEngine final : public QIconEngine {
 public:
  TintedIconEngine(IconName name, QColor color, int size) : name_(name), color_(color), size_(size) {}

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    QSize actual(size_, size_);
    if (actual.width() > size.width() || actual.height() > size.height()) actual.scale(size, Qt::KeepAspectRatio);
    return actual;
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    // `size` is in device pixels here, `scale` the screen's density.
    for (const Drawn& d : drawn_)
      if (d.size == size && d.mode == mode && d.scale == scale) return d.pixmap;
    const qreal base = scale > 1.0 ? 2.0 : 1.0;
    QPixmap pixmap = iconPixmap(name_, color_, size_, base);
    pixmap.setDevicePixelRatio(1.0);
    if (pixmap.width() > size.width() || pixmap.height() > size.height())
      pixmap = pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
      QStyleOption option(0);
      option.palette = QGuiApplication::palette();
      const QPixmap styled = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
      if (!styled.isNull()) pixmap = styled;
    }
    // A control asks for one or two sizes in its life; a few are kept.
    if (drawn_.size() >= 6) drawn_.erase(drawn_.begin());
    drawn_.push_back({size, mode, scale, pixmap});
    return pixmap;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size() * dpr, mode, state, dpr));
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {QSize(size_, size_), QSize(size_, size_) * 2};
  }
  QString key() const override { return QStringLiteral("QuorvexTintedIcon"); }
  QIconEngine* clone() const override { return new TintedIconEngine(*this); }

  void virtual_hook(int id, void* data) override {
    if (id == QIconEngine::ScaledPixmapHook) {
      auto* arg = static_cast<QIconEngine::ScaledPixmapArgument*>(data);
      arg->pixmap = scaledPixmap(arg->size, arg->mode, arg->state, arg->scale);
      return;
    }
    QIconEngine::virtual_hook(id, data);
  }

 private:
  struct Drawn {
    QSize size;
    QIcon::Mode mode;
    qreal scale;
    QPixmap pixmap;
  };

  IconName name_;
  QColor color_;
  int size_;
  std::vector<Drawn> drawn_;
};

}  // namespace

QIcon icon(IconName name, const QColor& color, int size) { return QIcon(new TintedIconEngine(name, color, size)); }

namespace {

// The drawn pictures, by name: an SVG drawn at eight sizes up to 256 pixels
// costs milliseconds, and the tray asks again at every change of state.
// Images, not pixmaps, so a worker may fill it and nothing of the display
// outlives the application. Only the few shipped names ever land here.
struct BrandImages {
  QMutex lock;
  QHash<QString, QList<QImage>> drawn;
};

BrandImages& brandImages() {
  static BrandImages images;
  return images;
}

bool isBareName(const QString& name) {
  // Only bare names: the name picks a shipped file, never a path.
  static const QRegularExpression bare(QStringLiteral("^[a-z0-9_]+$"));
  return bare.match(name).hasMatch();
}

QString brandFile(const QString& name) { return QStringLiteral(":/ui/assets/brand/%1.svg").arg(name); }

QList<QImage> drawBrandImages(const QString& name) {
  QSvgRenderer renderer(brandFile(name));
  if (!renderer.isValid()) return {};
  QList<QImage> images;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    images.append(std::move(image));
  }
  return images;
}

}  // namespace

QList<QImage> brandIconImages(const QString& name) {
  if (!isBareName(name)) return {};
  BrandImages& cache = brandImages();
  {
    const QMutexLocker locked(&cache.lock);
    if (const auto it = cache.drawn.constFind(name); it != cache.drawn.cend()) return *it;
  }
  // Drawn outside the lock: a worker warming the same name only costs a
  // second drawing, never a wait on the interface thread.
  QList<QImage> images = drawBrandImages(name);
  if (images.isEmpty()) return images;
  const QMutexLocker locked(&cache.lock);
  cache.drawn.insert(name, images);
  return images;
}

bool hasBrandIcon(const QString& name) { return isBareName(name) && QFile::exists(brandFile(name)); }

QIcon brandIcon(const QString& name) {
  QIcon result;
  for (const QImage& image : brandIconImages(name)) result.addPixmap(QPixmap::fromImage(image));
  return result;
}

QCoro::Task<> warmBrandIcons(QStringList names) {
  auto drawing = runOnWorker([names] {
    for (const QString& name : names) brandIconImages(name);
  });
  co_await std::move(drawing);
}

QCoro::Task<> applyBrandWindowIcon(QString name) {
  auto drawing = runOnWorker([name] { return brandIconImages(name); });
  const QList<QImage> images = co_await std::move(drawing);
  QIcon icon;
  for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
  if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

}  // namespace quorvex
