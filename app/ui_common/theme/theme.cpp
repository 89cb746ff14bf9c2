/*
 * Holds the colour scheme, seed and text scale, and turns them into fonts, a style sheet and an
 * application palette. configure and configureFrom end in configureWith, which stores the state
 * and emits changed() if it differs. The constructor takes the same path with the default scheme,
 * which prepareDefaultColorScheme may already have started on a pool thread and handed over
 * through a mutex-guarded slot. font, styleSheet and apply read the stored state when called, so
 * apply has to run again after a change before the application's palette, font and style sheet
 * follow it.
 */
#include "ui_common/theme/theme.h"

#include <QApplication>
#include <QFuture>
#include <QPalette>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <mutex>
#include <optional>

#include "foundation/app_context.h"

namespace quorvex {

namespace {

// A role's pixel size at text scale 1.0, and its weight on QFont's numeric scale, where 400 is
// normal and 500 medium.
struct RoleStyle {
  double px;
  int weight;
};

RoleStyle styleOf(TextRole role) {
  switch (role) {
    case TextRole::labelSmall: return {11, 500};
    case TextRole::labelMedium: return {12, 500};
    case TextRole::labelLarge: return {14, 500};
    case TextRole::bodySmall: return {12, 400};
    case TextRole::bodyMedium: return {14, 400};
    case TextRole::bodyLarge: return {16, 400};
    case TextRole::titleSmall: return {14, 500};
    case TextRole::titleMedium: return {16, 500};
    case TextRole::titleLarge: return {22, 400};
    case TextRole::headlineSmall: return {24, 400};
  }
  // A value not listed above falls back to the size and weight of bodyMedium.
  return {14, 400};
}

// Writes #AARRGGBB, alpha first, so the translucent hover and pressed colours keep their alpha in
// the style sheet.
QString hex(const QColor& c) { return c.name(QColor::HexArgb); }

// Seed, variant and brightness have to match what the Theme constructor passes to configureWith,
// which records them without recomputing the scheme.
ColorScheme defaultScheme() {
  return generateColorScheme(kDefaultSeedColor, DynamicSchemeVariant::content, Brightness::light);
}

std::mutex g_aheadMutex;
// Empty until prepareDefaultColorScheme fills it, and again once a theme has taken the future.
// Access it only under g_aheadMutex.
std::optional<QFuture<ColorScheme>> g_ahead;

// The scheme computed ahead, once; later themes compute their own.
ColorScheme takeDefaultScheme() {
  std::optional<QFuture<ColorScheme>> ahead;
  {
    const std::lock_guard lock(g_aheadMutex);
    // Swapping with the empty local fetches the future and clears the slot in one step, so two
    // themes can't take the same one.
    ahead.swap(g_ahead);
  }
  // Outside the lock, because result() waits for an unfinished computation and would otherwise
  // block other threads at the mutex. With nothing prepared, the scheme is computed right here.
  return ahead ? ahead->result() : defaultScheme();
}

}  // namespace

// NaN passes through; other values land in 0.8 to 1.4, so 2.0 becomes 1.4 and 0.5 becomes 0.8.
double clampTextScale(double scale) { return std::isnan(scale) ? scale : std::clamp(scale, 0.8, 1.4); }

// Replaces the colour's alpha rather than multiplying it. Clamping keeps the value in the range
// QColor accepts.
QColor withAlpha(const QColor& color, int alpha) {
  QColor c = color;
  c.setAlpha(std::clamp(alpha, 0, 255));
  return c;
}

QColor blend(const QColor& under, const QColor& over, double opacity) {
  const auto mix = [opacity](int a, int b) { return int(std::lround(a + (b - a) * opacity)); };
  return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

void prepareDefaultColorScheme() {
  const std::lock_guard lock(g_aheadMutex);
  // A second call while a future waits in the slot starts nothing; a call after a theme took it
  // starts a new computation.
  if (!g_ahead) g_ahead = QtConcurrent::run(defaultScheme);
}

Theme::Theme() {
  // Goes straight to configureWith, since configure would generate the scheme a second time.
  configureWith(takeDefaultScheme(), QColor::fromRgba(kDefaultSeedColor), DynamicSchemeVariant::content,
                Brightness::light, 1.0, false);
}

Theme& Theme::current() { return AppContext::current().service<Theme>(); }

void Theme::configure(QColor seed, DynamicSchemeVariant variant, Brightness brightness, double textScale,
                      bool pureBlackMode) {
  configureWith(generateColorScheme(seed.rgba(), variant, brightness), seed, variant, brightness, textScale,
                pureBlackMode);
}

void Theme::configureWith(ColorScheme scheme, QColor seed, DynamicSchemeVariant variant, Brightness brightness,
                          double textScale, bool pureBlackMode) {
  // Only a dark scheme is turned black; with light brightness the flag has no effect.
  if (pureBlackMode && brightness == Brightness::dark) scheme = pureBlack(scheme);
  const double scale = clampTextScale(textScale);
  // Has to be worked out before the members are overwritten. It uses the clamped scale, so asking
  // for 2.0 when 1.4 is set counts as no change. Brightness and black mode are not compared
  // themselves; they count through the scheme they produce.
  const bool same = scheme == scheme_ && scale == textScale_ && seed == seed_ && variant == variant_;
  seed_ = seed;
  variant_ = variant;
  scheme_ = scheme;
  // Derived from the stored scheme, so it has to follow the assignment above.
  status_ = statusColorsFor(scheme_);
  textScale_ = scale;
  // Comes last so that a slot reading the theme sees the new values.
  if (!same) emit changed();
}

void Theme::configureFrom(const ThemeProps& props, QColor systemAccent, double platformTextScale) {
  // The default record carries the default seed: that is no colour the
  // user chose, so the desktop's accent takes its place.
  std::optional<qint64> chosen = props.primaryColor;
  // The stored number is cut to its low 32 bits before the comparison, and alpha is part of it.
  // Only the local copy is reset; props stays unchanged.
  if (chosen && QRgb(quint32(*chosen)) == kDefaultSeedColor) chosen.reset();
  // The user's scale counts only when enabled, otherwise the platform's does; either one is
  // clamped in configureWith. This path always asks for light brightness.
  configure(seedColor(chosen, std::nullopt, systemAccent), props.schemeVariant, Brightness::light,
            props.textScale.enable ? props.textScale.scale : platformTextScale);
}

// Not rounded, unlike font(): bodySmall at scale 0.8 is 9.6 here and 10 pixels there.
double Theme::fontPixelSize(TextRole role) const { return styleOf(role).px * textScale_; }

QFont Theme::font(TextRole role) const {
  QFont f(QString::fromLatin1(kUiFontFamily));
  // The application font's families: a role's text of the same size and
  // weight shares its font engines, and an emoji in it is drawn in colour
  // as everywhere else.
  f.setFamilies({QString::fromLatin1(kUiFontFamily), QStringLiteral("Noto Color Emoji")});
  const RoleStyle s = styleOf(role);
  // Qt takes whole pixel sizes above zero, hence the rounding and the floor of 1. At the lowest
  // clamped scale the smallest role, 11 × 0.8 = 8.8, still gives 9.
  f.setPixelSize(std::max(1, int(std::lround(s.px * textScale_))));
  f.setWeight(QFont::Weight(s.weight));
  return f;
}

// Applies half of the scale's distance from 1: a size of 80 becomes 96 at 1.4 and 72 at 0.8.
double Theme::scaledSize(double value) const { return value * (1 + (textScale_ - 1) / 2); }
// Shrinks at the same damped rate but does not grow above scale 1: 16 becomes 14.4 at 0.8 and
// stays 16 at 1.4.
double Theme::scaledSpacing(double value) const { return value * std::min(1.0, 1 + (textScale_ - 1) / 2); }

QString Theme::styleSheet() const {
  const ColorScheme& s = scheme_;
  // The @ names are placeholders, not style sheet syntax; one without an entry in vars below would
  // stay in the text. Selectors such as kind and compact match dynamic widget properties. Qt does
  // not re-evaluate them by itself when a property changes later, so the widget then has to be
  // polished again.
  QString qss = QStringLiteral(R"(
QWidget { color: @onSurface; }
QMainWindow, QDialog, QWidget#pageRoot, QScrollArea, QScrollArea > QWidget > QWidget#scrollBody { background: @surface; }
QScrollArea { border: none; }
QLabel { background: transparent; }
QLabel[textRole="muted"] { color: @onSurfaceVariant; }
QLabel[textRole="error"] { color: @error; }
QLabel[textRole="accent"] { color: @primary; }
QToolTip { color: @inverseOnSurface; background: @inverseSurface; border: none; border-radius: 6px; padding: 4px 8px; }
QPushButton { border: none; border-radius: 18px; padding: 0 16px; min-height: 36px;
  background: transparent; color: @primary; }
QPushButton:hover { background: @primaryHover; }
QPushButton:pressed { background: @primaryPressed; }
QPushButton:disabled { color: @disabledText; }
QPushButton[kind="filled"] { background: @primary; color: @onPrimary; }
QPushButton[kind="filled"]:hover { background: @primaryFilledHover; }
QPushButton[kind="filled"]:disabled { background: @disabledFill; color: @disabledText; }
QPushButton[kind="tonal"] { background: @secondaryContainer; color: @onSecondaryContainer; }
QPushButton[kind="tonal"]:hover { background: @tonalHover; }
QPushButton[kind="outlined"] { border: 1px solid @outline; }
QPushButton[compact="true"] { min-height: 28px; padding: 0 8px; border-radius: 14px; }
QToolButton { border: none; border-radius: 20px; background: transparent; padding: 6px; }
QToolButton:hover { background: @onSurfaceHover; }
QToolButton:pressed { background: @onSurfacePressed; }
QToolButton[kind="tonal"] { background: @secondaryContainer; }
QToolButton[compact="true"] { padding: 4px; border-radius: 14px; }
QLineEdit, QPlainTextEdit, QTextEdit { background: @surfaceContainerHighest; color: @onSurface; border: 1px solid transparent;
  border-bottom: 1px solid @onSurfaceVariant; border-top-left-radius: 6px; border-top-right-radius: 6px;
  padding: 8px 10px; selection-background-color: @primaryContainer; selection-color: @onPrimaryContainer; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-bottom: 2px solid @primary; }
QLineEdit[invalid="true"], QPlainTextEdit[invalid="true"] { border-bottom: 2px solid @error; }
QLineEdit#searchField { background: transparent; border: none; padding: 4px 0; }
QCheckBox, QRadioButton { spacing: 10px; background: transparent; }
QCheckBox::indicator { width: 18px; height: 18px; border-radius: 3px; border: 2px solid @onSurfaceVariant; background: transparent; }
QCheckBox::indicator:checked { background: @primary; border-color: @primary; image: url(:/ui/assets/icons/check_on_primary.svg); }
QRadioButton::indicator { width: 16px; height: 16px; border-radius: 10px; border: 2px solid @onSurfaceVariant; background: transparent; }
QRadioButton::indicator:checked { border: 2px solid @primary; background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 @primary, stop:0.45 @primary, stop:0.55 transparent); }
QProgressBar { border: none; background: @surfaceContainerHighest; max-height: 4px; min-height: 4px; border-radius: 2px; }
QProgressBar::chunk { background: @primary; border-radius: 2px; }
QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }
QScrollBar::handle:vertical { background: @scrollHandle; border-radius: 3px; min-height: 32px; }
QScrollBar:horizontal { background: transparent; height: 6px; margin: 0; }
QScrollBar::handle:horizontal { background: @scrollHandle; border-radius: 3px; min-width: 32px; }
QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page { width: 0; height: 0; background: none; }
QFrame#divider { background: @outlineVariant; max-height: 1px; min-height: 1px; border: none; }
QWidget#appBar { background: @surface; }
QWidget#dialogCard { background: @surfaceContainerHigh; border-radius: 28px; }
QWidget#sheetPanel { background: @surfaceContainerLow; }
QWidget#menuCard { background: @surfaceContainer; border-radius: 14px; }
QWidget#toastCard { background: @surfaceContainerLowest; border-radius: 14px; }
QWidget#messageBar { background: @inverseSurface; border-radius: 8px; }
QWidget#messageBar QLabel { color: @inverseOnSurface; }
QWidget#messageBar QPushButton { color: @inversePrimary; }
QWidget#tourCard QLabel { color: @inverseOnSurface; }
)");
  // 97 of 255 is about 38 percent opacity; apply uses the same value for disabled text in the
  // palette.
  const QColor disabledText = withAlpha(s.onSurface, 97);
  // Order matters: a name that begins with another one has to come before it. With @surface first,
  // @surfaceContainer would turn into a hex colour followed by "Container". Filled and tonal
  // hovers are blended to an opaque colour, while the hovers of transparent buttons use a low
  // alpha that lets the background show.
  const std::initializer_list<std::pair<const char*, QString>> vars = {
      {"@surfaceContainerHighest", hex(s.surfaceContainerHighest)},
      {"@surfaceContainerLowest", hex(s.surfaceContainerLowest)},
      {"@surfaceContainerHigh", hex(s.surfaceContainerHigh)},
      {"@surfaceContainerLow", hex(s.surfaceContainerLow)},
      {"@surfaceContainer", hex(s.surfaceContainer)},
      {"@onSecondaryContainer", hex(s.onSecondaryContainer)},
      {"@secondaryContainer", hex(s.secondaryContainer)},
      {"@onPrimaryContainer", hex(s.onPrimaryContainer)},
      {"@primaryContainer", hex(s.primaryContainer)},
      {"@primaryFilledHover", hex(blend(s.primary, s.onPrimary, 0.08))},
      {"@primaryHover", hex(withAlpha(s.primary, 20))},
      {"@primaryPressed", hex(withAlpha(s.primary, 31))},
      {"@tonalHover", hex(blend(s.secondaryContainer, s.onSecondaryContainer, 0.08))},
      {"@onSurfaceVariant", hex(s.onSurfaceVariant)},
      {"@onSurfaceHover", hex(withAlpha(s.onSurface, 20))},
      {"@onSurfacePressed", hex(withAlpha(s.onSurface, 31))},
      {"@inverseOnSurface", hex(s.inverseOnSurface)},
      {"@inverseSurface", hex(s.inverseSurface)},
      {"@inversePrimary", hex(s.inversePrimary)},
      {"@onSurface", hex(s.onSurface)},
      {"@outlineVariant", hex(s.outlineVariant)},
      {"@outline", hex(s.outline)},
      {"@onPrimary", hex(s.onPrimary)},
      {"@primary", hex(s.primary)},
      {"@surface", hex(s.surface)},
      {"@error", hex(s.error)},
      {"@disabledText", hex(disabledText)},
      {"@disabledFill", hex(withAlpha(s.onSurface, 31))},
      {"@scrollHandle", hex(withAlpha(s.onSurfaceVariant, 110))},
  };
  // Each pass replaces all occurrences in the sheet. The inserted hex values contain no @, so
  // later passes leave them alone.
  for (const auto& [name, value] : vars) qss.replace(QLatin1String(name), value);
  // Buttons in a shop category's accent (`accent` property), enabled state only.
  const CategoryAccents accents = categoryAccentsFor(s);
  // Appended after the replacement loop, so these rules take finished colours; an @ name in them
  // would not be resolved.
  for (const auto& [name, tone] : {std::pair{"green", accents.green}, std::pair{"orange", accents.orange},
                                   std::pair{"purple", accents.purple}}) {
    // Without :enabled these rules would override the disabled colours of filled buttons, being
    // equally specific and later in the sheet.
    const QString filled = QStringLiteral("QPushButton[kind=\"filled\"][accent=\"%1\"]:enabled").arg(QLatin1String(name));
    const QString outlined = QStringLiteral("QPushButton[kind=\"outlined\"][accent=\"%1\"]:enabled").arg(QLatin1String(name));
    // The multi-argument arg() fills the markers in one pass; %1 appears twice so that the normal
    // and hover rules share one selector.
    qss += QStringLiteral("%1 { background: %2; color: %3; }\n%1:hover { background: %4; }\n")
               .arg(filled, hex(tone.color), hex(tone.onColor), hex(blend(tone.color, tone.onColor, 0.08)));
    qss += QStringLiteral("%1 { border: 1px solid %2; color: %2; }\n%1:hover { background: %3; }\n")
               .arg(outlined, hex(tone.color), hex(tone.container));
  }
  return qss;
}

void Theme::apply(QApplication& app) const {
  const ColorScheme& s = scheme_;
  QPalette p;
  p.setColor(QPalette::Window, s.surface);
  p.setColor(QPalette::WindowText, s.onSurface);
  p.setColor(QPalette::Base, s.surfaceContainerHighest);
  p.setColor(QPalette::AlternateBase, s.surfaceContainer);
  p.setColor(QPalette::Text, s.onSurface);
  p.setColor(QPalette::Button, s.surfaceContainerHigh);
  p.setColor(QPalette::ButtonText, s.primary);
  p.setColor(QPalette::Highlight, s.primary);
  p.setColor(QPalette::HighlightedText, s.onPrimary);
  p.setColor(QPalette::ToolTipBase, s.inverseSurface);
  p.setColor(QPalette::ToolTipText, s.inverseOnSurface);
  p.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
  p.setColor(QPalette::Link, s.primary);
  // The disabled colours have to follow the calls without a group, since those set the role for
  // every group, disabled included.
  p.setColor(QPalette::Disabled, QPalette::Text, withAlpha(s.onSurface, 97));
  p.setColor(QPalette::Disabled, QPalette::WindowText, withAlpha(s.onSurface, 97));
  app.setPalette(p);
  // Substitutes are tried in the listed order when the requested family is not installed.
  QFont::insertSubstitutions(QString::fromLatin1(kEmojiFontFamily),
                             {QStringLiteral("Noto Color Emoji")});
  QFont::insertSubstitutions(QString::fromLatin1(kMonoFontFamily),
                             {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
  // The style sheet sets no font sizes, so the text scale reaches widgets through fonts, with this
  // one as the default.
  app.setFont(font(TextRole::bodyMedium));
  app.setStyleSheet(styleSheet());
}

}  // namespace quorvex
