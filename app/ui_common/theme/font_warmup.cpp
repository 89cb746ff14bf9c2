#include "ui_common/theme/font_warmup.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <QByteArray>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>

#include "ui_common/theme/theme.h"

namespace quorvex {

namespace {

// The file and face of the interface family as fontconfig matches it.
struct MatchedFace {
  QByteArray file;
  int index = 0;
};

std::optional<MatchedFace> matchInterfaceFace() {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return std::nullopt;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kUiFontFamily));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<MatchedFace> face;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    face = MatchedFace{QByteArray(reinterpret_cast<const char*>(file)), index};
  }
  FcPatternDestroy(match);
  return face;
}

// Opens the face once with a FreeType instance of its own, so the parts of
// the file the toolkit reads when it opens the same face are in memory by
// then (the interface family is a large collection; read cold from disk
// it held up the first text). Nothing of the toolkit is touched.
void readInterfaceFaceAhead() {
  const std::optional<MatchedFace> face = matchInterfaceFace();
  if (!face) return;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return;
  FT_Face opened = nullptr;
  if (FT_New_Face(library, face->file.constData(), face->index, &opened) == 0) FT_Done_Face(opened);
  FT_Done_FreeType(library);
}

constexpr TextRole kRoles[] = {TextRole::labelSmall, TextRole::labelMedium, TextRole::labelLarge,
                               TextRole::bodySmall,  TextRole::bodyMedium,  TextRole::bodyLarge,
                               TextRole::titleSmall, TextRole::titleMedium, TextRole::titleLarge,
                               TextRole::headlineSmall};
bool g_warming = false;
// The configuration read started by warmFontConfiguration (interface thread only).
QFuture<void> g_configured;

// Latin, digits and Chinese: the engines and fallbacks the interface's text needs.
void loadEnginesOf(TextRole role) {
  static const QString sample = QStringLiteral("Quorvex 0123 仪表盘·流量");
  QFont font = Theme::current().font(role);
  const QFont::Weight own = font.weight();
  QFontMetrics(font).boundingRect(sample);
  for (QFont::Weight weight : {QFont::Medium, QFont::DemiBold, QFont::Bold}) {
    if (weight == own) continue;
    font.setWeight(weight);
    QFontMetrics(font).boundingRect(sample);
  }
}

void warmFrom(std::size_t index) {
  if (index >= std::size(kRoles) || !QCoreApplication::instance()) {
    g_warming = false;
    return;
  }
  loadEnginesOf(kRoles[index]);
  QTimer::singleShot(0, QCoreApplication::instance(), [index] { warmFrom(index + 1); });
}

}  // namespace

void warmThemeFontEngines() {
  if (g_warming || !QCoreApplication::instance()) return;
  g_warming = true;
  QTimer::singleShot(0, QCoreApplication::instance(), [] { warmFrom(0); });
}

QFuture<void> warmFontConfiguration() {
  // fontconfig publishes its configuration with an atomic swap, so the
  // toolkit's own first call on the interface thread either finds this one
  // or builds its own; neither waits for the other. Only fontconfig and a
  // FreeType instance of this worker's own are touched here.
  QFuture<void> configured = QtConcurrent::run([] { FcInit(); });
  g_configured = configured;
  return configured.then(QtFuture::Launch::Async, [] { readInterfaceFaceAhead(); });
}

QFuture<void> warmFontDatabase() {
  QFuture<void> configured = g_configured;
  return QtConcurrent::run([configured]() mutable {
    configured.waitForFinished();
    // The toolkit refuses a font database without an application.
    if (!QGuiApplication::instance()) return;
    QFontDatabase::families();
  });
}

}  // namespace quorvex
