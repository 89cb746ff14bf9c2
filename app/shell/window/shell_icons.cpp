/*
 * Draws the shell's line icons at run time from SVG fragments in a 24 by 24 view box. The two
 * public functions pick a fragment by enumerator and pass it to one renderer, which wraps it in a
 * common stroke style, puts in the colour and rasterizes it. Results are shared through
 * QPixmapCache, so repeated requests for the same look skip the SVG work.
 */
#include "shell/window/shell_icons.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace quorvex {
namespace {

// The key holds everything that changes the pixels: body, colour with alpha, size and pixel ratio.
// A body built in a temporary buffer would break it, since its address could later name another
// picture.
QPixmap render(const char* body, const QColor& color, int size, qreal dpr) {
  // The bodies are string literals: their address names the picture.
  const QString key = QStringLiteral("qv-shell-icon:%1:%2:%3:%4")
                          .arg(quintptr(body), 0, 16)
                          .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                          .arg(size)
                          .arg(dpr);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  QString svg = QStringLiteral(
                    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" )"
                    R"(stroke="C" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)") +
                QString::fromLatin1(body) + QStringLiteral("</svg>");
  // Matches the letter together with its quotes, so the stroke and any fill="C" in a body are
  // coloured while path data stays untouched. HexRgb leaves out alpha, which the painter's opacity
  // adds back below.
  svg.replace(QStringLiteral("\"C\""), u'"' + color.name(QColor::HexRgb) + u'"');
  QSvgRenderer renderer(svg.toUtf8());
  // Physical pixels: size 18 at ratio 1.5 gives 27 by 27. Setting the ratio before painting lets
  // the painter work in logical units, so the target rectangle stays 18 by 18.
  QPixmap pixmap(QSize(size, size) * dpr);
  // A new pixmap's content is undefined until it is filled.
  pixmap.fill(Qt::transparent);
  pixmap.setDevicePixelRatio(dpr);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(color.alphaF());
  renderer.render(&painter, QRectF(0, 0, size, size));
  // Painting ends before the pixmap is copied into the cache and returned.
  painter.end();
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

// A value outside the enumerators gets an empty body, which renders as a fully transparent
// picture. The pinned and unpinned shapes differ only in the fill.
const char* shellBody(ShellIcon icon) {
  switch (icon) {
    case ShellIcon::pin: return R"(<path d="M9 4h6l-1 6 3 3H7l3-3z" fill="C"/><path d="M12 13v7"/>)";
    case ShellIcon::pinOff: return R"(<path d="M9 4h6l-1 6 3 3H7l3-3z"/><path d="M12 13v7"/>)";
    case ShellIcon::minimize: return R"(<path d="M6 12.5h12"/>)";
    case ShellIcon::maximize: return R"(<rect x="6" y="6" width="12" height="12" rx="1.5"/>)";
    case ShellIcon::restore:
      return R"(<rect x="5.5" y="8.5" width="10" height="10" rx="1.5"/><path d="M8.5 5.5h8.5a1.5 1.5 0 0 1 1.5 1.5v8.5"/>)";
    case ShellIcon::close: return R"(<path d="M7 7l10 10M17 7L7 17"/>)";
  }
  return "";
}

// These bodies set no colours themselves and rely on the wrapper's stroke and "none" fill; a new
// one should stay inside the 24-unit box with room for the 1.8 stroke.
const char* pageBody(PageLabel label) {
  switch (label) {
    case PageLabel::dashboard:
      return R"(<rect x="4" y="4" width="7" height="9" rx="1.5"/><rect x="13" y="4" width="7" height="5" rx="1.5"/><rect x="4" y="15" width="7" height="5" rx="1.5"/><rect x="13" y="11" width="7" height="9" rx="1.5"/>)";
    case PageLabel::proxies:
      return R"(<circle cx="12" cy="12" r="8.5"/><path d="M3.5 12h17M12 3.5c2.6 3 2.6 14 0 17M12 3.5c-2.6 3-2.6 14 0 17"/>)";
    case PageLabel::profiles: return R"(<path d="M4 6.5h6l2 2h8v10H4z"/>)";
    case PageLabel::requests: return R"(<path d="M4 7h11M4 12h16M4 17h9"/><path d="M17 4.5l3 2.5-3 2.5"/>)";
    case PageLabel::connections:
      return R"(<circle cx="6" cy="12" r="2.2"/><circle cx="18" cy="6" r="2.2"/><circle cx="18" cy="18" r="2.2"/><path d="M8 11l8-4M8 13l8 4"/>)";
    case PageLabel::resources: return R"(<ellipse cx="12" cy="6.5" rx="7" ry="2.5"/><path d="M5 6.5v11c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5v-11M5 12c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5"/>)";
    case PageLabel::logs: return R"(<path d="M6 3.5h9l4 4v13H6z"/><path d="M9 11h7M9 14.5h7M9 18h4"/>)";
    case PageLabel::shop: return R"(<path d="M3.5 5h2.2l2.3 10h10.5l2-7.5H6.6"/><circle cx="9.5" cy="19" r="1.3"/><circle cx="17" cy="19" r="1.3"/>)";
    case PageLabel::tools:
      return R"(<circle cx="12" cy="12" r="3"/><path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8"/>)";
  }
  return "";
}

}  // namespace

QPixmap shellIconPixmap(ShellIcon icon, const QColor& color, int size, qreal dpr) {
  return render(shellBody(icon), color, size, dpr);
}

QPixmap pageIconPixmap(PageLabel label, const QColor& color, int size, qreal dpr) {
  return render(pageBody(label), color, size, dpr);
}

}  // namespace quorvex
