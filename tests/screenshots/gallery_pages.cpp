/*
 * Builds the gallery pages that show the shared widgets with fixed sample data, and provides the
 * helpers that frame, wait for, save and dispose of a window. Each page builder fills a body
 * widget, wraps it with scrolling and puts it into a PageScaffold; the size it receives just
 * chooses between the narrow and the wide layout. makeWindow sets such a page below the title
 * strip, settle lets it draw, saveShot writes it and disposeWindow ends it. Fonts, icons and texts
 * are fixed while a page is built, so theme and language have to be set first.
 */
#include "gallery_pages.h"

#include <QCoreApplication>
#include <cstdio>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "models/settings_props.h"
#include "shell/window/title_bar.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/page/overlay_route.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/emoji_text.h"
#include "ui_common/views/illustration.h"
#include "ui_common/views/small_items.h"
#include "ui_common/views/traffic_bar_chart.h"
#include "ui_common/views/usage_bars.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/widgets/flow_layout.h"

namespace quorvex::shots {

namespace {

QString tr(const char* english, const char* key) {
  return localizedMessage(QString::fromUtf8(english), QString::fromLatin1(key));
}

// A width of 799 counts as narrow and 800 as wide. The builders share this test, so they change
// layout at the same width.
bool isNarrow(QSize size) { return size.width() < 800; }

// The scroll area takes ownership of the content. Being resizable, it gives the content the width
// of the viewport, so wrapped labels break their lines to fit; with the horizontal bar off,
// anything wider is cut at the edge.
QScrollArea* scrolling(QWidget* content) {
  auto* scroll = new QScrollArea;
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content->setObjectName(QStringLiteral("scrollBody"));
  return scroll;
}

// Muted text is marked with a dynamic property that a style sheet can select. It is set before the
// label is first shown, so the style needs no refresh.
QLabel* text(const QString& s, TextRole role = TextRole::bodyMedium, bool muted = false) {
  auto* l = new QLabel(s);
  l->setFont(Theme::current().font(role));
  l->setWordWrap(true);
  if (muted) l->setProperty("textRole", QStringLiteral("muted"));
  return l;
}

// One colour sample with its name and hex value. The height is fixed and the width comes from the
// grid cell. Both colours are copied, so the scheme they were taken from may go away.
class Swatch : public QWidget {
 public:
  Swatch(QColor fill, QColor on, QString name) : fill_(fill), on_(on), name_(std::move(name)) {
    setFixedHeight(50);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline comes from the current theme and not from the sampled scheme, so every tile gets
    // the same border.
    p.setPen(QPen(Theme::current().scheme().outlineVariant, 1));
    p.setBrush(fill_);
    // The rectangle is drawn one pixel inside the widget, because a pen is centred on the path and
    // half of it would otherwise be clipped at the edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    p.setPen(on_);
    QFont f = Theme::current().font(TextRole::labelSmall);
    p.setFont(f);
    // The name gets the tile's width less 10 pixels, so 90 on a tile 100 wide, and a longer name
    // ends in an ellipsis.
    const QRect line = rect().adjusted(6, 5, -4, -4);
    p.drawText(line, Qt::AlignLeft | Qt::AlignTop, QFontMetrics(f).elidedText(name_, Qt::ElideRight, line.width()));
    p.drawText(rect().adjusted(6, 4, -6, -6), Qt::AlignLeft | Qt::AlignBottom, colorToHexRgb(fill_).toUpper());
  }

 private:
  QColor fill_, on_;
  QString name_;
};

// Stacks the children in the order given, without outer margins. The layout makes the new widget
// their parent, so they are deleted with it.
QWidget* column(std::initializer_list<QWidget*> children, int spacing = 12) {
  auto* w = new QWidget;
  auto* c = new QVBoxLayout(w);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(spacing);
  for (QWidget* child : children) c->addWidget(child);
  return w;
}

// The padding goes on the widget itself and not on its layout. Qt adds the two together, so the
// zero margins set by column don't cancel it.
QWidget* card(QWidget* content, int padding = 16) {
  content->setContentsMargins(padding, padding, padding, padding);
  return new SharedCard(content);
}

}  // namespace

// Runs the event loop for at least ms milliseconds, so that timers and animations move on. Each
// turn handles events for up to about 20 ms and then sleeps for 10, which avoids a busy loop but
// can overrun the limit by a turn. With 0 it returns without handling events.
void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

// grab draws the widget into a pixmap, so other windows on the screen don't get into the picture.
// A failed write is reported with its path, and the result lets the caller count it.
bool saveShot(QWidget* window, const QString& file) {
  if (window->grab().save(file)) return true;
  std::fprintf(stderr, "could not write %s\n", qPrintable(file));
  return false;
}

// Closes the window's dialogs without an answer, then deletes the window, so the pointer is
// invalid afterwards.
void disposeWindow(QWidget* window) {
  for (DialogRoute* route : DialogRoute::openRoutes(window)) route->close(std::nullopt);
  // Code that waits on a dialog gets to run to its end here, while the widgets it may use still
  // exist.
  settle(50);
  window->close();
  delete window;
  settle(20);
}

// Returns a window without a parent, so the caller has to dispose of it. The content becomes its
// child and goes with it.
QWidget* makeWindow(QSize size, QWidget* content) {
  auto* window = new QWidget;
  window->setObjectName(QStringLiteral("pageRoot"));
  // Lets a style sheet paint the background of this plain widget.
  window->setAttribute(Qt::WA_StyledBackground);
  window->resize(size);
  auto* c = new QVBoxLayout(window);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(0);
  // The client's own title strip (its window buttons), as the window draws it.
  auto* strip = new TitleBar(window);
  // The same constant that the strip provides as its height, so the caption area and the drawn
  // strip stay in step.
  setWindowCaptionHeight(window, TitleBar::kHeight);
  c->addWidget(strip);
  // The stretch gives the page all the height that the strip leaves.
  c->addWidget(content, 1);
  return window;
}

QWidget* swatchPage(QSize size) {
  auto* body = new QWidget;
  auto* grid = new QGridLayout(body);
  const int margin = isNarrow(size) ? 12 : 20;
  grid->setContentsMargins(margin, 12, margin, 16);
  grid->setHorizontalSpacing(isNarrow(size) ? 4 : 8);
  grid->setVerticalSpacing(6);
  struct Role {
    const char* name;
    // Pointers to members let one table of roles be read from every generated scheme, with
    // scheme.*fill giving that scheme's colour.
    QColor ColorScheme::*fill;
    QColor ColorScheme::*on;
  };
  const QList<Role> roles = {
      {"primary", &ColorScheme::primary, &ColorScheme::onPrimary},
      {"primary container", &ColorScheme::primaryContainer, &ColorScheme::onPrimaryContainer},
      {"secondary", &ColorScheme::secondary, &ColorScheme::onSecondary},
      {"secondary container", &ColorScheme::secondaryContainer, &ColorScheme::onSecondaryContainer},
      {"tertiary", &ColorScheme::tertiary, &ColorScheme::onTertiary},
      {"tertiary container", &ColorScheme::tertiaryContainer, &ColorScheme::onTertiaryContainer},
      {"error", &ColorScheme::error, &ColorScheme::onError},
      {"surface", &ColorScheme::surface, &ColorScheme::onSurface},
      {"container high", &ColorScheme::surfaceContainerHigh, &ColorScheme::onSurface},
      {"outline", &ColorScheme::outline, &ColorScheme::surface},
  };
  // Names are matched to the seeds by position, so the order has to follow defaultPrimaryColors. A
  // seed beyond the end of the list gets an empty name and shows its hex value alone.
  const QStringList seedNames = {"Brown", "Light blue", "Yellow", "Grey blue", "Green", "Default", "Purple"};
  // The ten roles fill two lines of five when narrow and one line of ten when wide.
  const int perRow = isNarrow(size) ? 5 : 10;
  int row = 0;
  const auto seeds = defaultPrimaryColors();
  for (int i = 0; i < seeds.size(); ++i) {
    const QRgb seed = QRgb(quint32(seeds[i]));
    // Light brightness is used in dark variants too, so the samples are the same there and just
    // the page around them changes.
    const ColorScheme scheme = generateColorScheme(seed, DynamicSchemeVariant::content, Brightness::light);
    auto* label = text(QStringLiteral("%1  %2").arg(seedNames.value(i), colorToHexRgb(QColor::fromRgba(seed)).toUpper()),
                       TextRole::labelLarge);
    grid->addWidget(label, row++, 0, 1, perRow);
    for (int r = 0; r < roles.size(); ++r) {
      // Moves down at the start of each further line. On a narrow page the first seed has its
      // label in row 0 and samples in rows 1 and 2, and the increment after the loop puts the next
      // label in row 3.
      if (r > 0 && r % perRow == 0) ++row;
      auto* sw = new Swatch(scheme.*(roles[r].fill), scheme.*(roles[r].on), QString::fromLatin1(roles[r].name));
      // Overrides the height of 50 set in the constructor, since narrow pages need twice as many
      // lines.
      if (isNarrow(size)) sw->setFixedHeight(44);
      grid->addWidget(sw, row, r % perRow);
    }
    ++row;
  }
  auto* page = new PageScaffold(tr("Color schemes", "colorSchemes"), scrolling(body));
  return page;
}

QWidget* emptyStatesPage(QSize size) {
  auto* body = new QWidget;
  auto* flow = new FlowLayout(body, 12, 12);
  flow->setContentsMargins(16, 12, 16, 16);
  struct Item {
    EmptyIllustration kind;
    QString label;
  };
  const QList<Item> items = {
      {EmptyIllustration::log, tr("No data", "noData")},
      {EmptyIllustration::proxy, tr("No proxy", "noProxy")},
      {EmptyIllustration::data, tr("No data", "noData")},
      {EmptyIllustration::profile, nothingYetMessage(tr("Profile", "profile"))},
      {EmptyIllustration::script, nothingYetMessage(tr("Script", "script"))},
      {EmptyIllustration::rule, nothingYetMessage(tr("Rule", "rule"))},
      {EmptyIllustration::connection, nothingYetMessage(tr("Connections", "connections"))},
  };
  // Tiles have a fixed size, so the width of the page decides how many stand side by side. Three
  // wide ones with two gaps of 12 take 792 pixels.
  const int tile = isNarrow(size) ? 250 : 256;
  for (const Item& item : items) {
    auto* placeholder = new EmptyStatePlaceholder(item.label, item.kind);
    placeholder->setFixedSize(tile, 300);
    flow->addWidget(placeholder);
  }
  return new PageScaffold(tr("Resources", "resources"), scrolling(body));
}

QWidget* rowsGalleryPage(QSize size) {
  auto* left = new QWidget;
  auto* lc = new QVBoxLayout(left);
  lc->setContentsMargins(0, 0, 0, 0);
  lc->setSpacing(0);
  lc->addWidget(sectionTitle(tr("Network", "network")));
  // The label is fixed at 24 by 24 and scales its contents, so a pixmap with more pixels still
  // fits. The colour is taken from the theme now and doesn't follow a later change.
  const auto leading = [](IconName icon) {
    auto* l = new QLabel;
    l->setPixmap(iconPixmap(icon, Theme::current().scheme().onSurfaceVariant, 24, 2.0));
    l->setFixedSize(24, 24);
    l->setScaledContents(true);
    return l;
  };
  // The switch callbacks are empty, and this row and the next show the two positions, on and off.
  lc->addWidget(new ListItem({.title = tr("System proxy", "systemProxy"),
                              .subtitle = tr("Attach HTTP proxy to VpnService", "systemProxyDesc"),
                              .leading = leading(IconName::globe)},
                             SwitchToggle{true, [](bool) {}}));
  lc->addWidget(new ListItem({.title = tr("Allow LAN", "allowLan"),
                              .subtitle = tr("Allow access proxy through the LAN", "allowLanDesc"),
                              .leading = leading(IconName::networkCheck)},
                             SwitchToggle{false, [](bool) {}}));
  lc->addWidget(new ListItem({.title = tr("Test url", "testUrl"),
                              .subtitle = QStringLiteral("https://www.gstatic.com/generate_204"),
                              .leading = leading(IconName::bolt)},
                             TextInputEditor{tr("Test url", "testUrl"), "", std::nullopt, {}, {}, {}}));
  // The choice lists can stay empty, because the row is photographed closed.
  lc->addWidget(new ListItem({.title = tr("Log level", "logLevel"), .subtitle = QStringLiteral("info"),
                              .leading = leading(IconName::rule)},
                             OptionChoiceEditor{tr("Log level", "logLevel"), {}, {}, {}, {}}));
  lc->addWidget(new ListItem({.title = tr("Hotkey Management", "hotkeyManagement"),
                              .subtitle = tr("Use keyboard to control applications", "hotkeyManagementDesc"),
                              .leading = leading(IconName::settings)},
                             OpenPageAction{[](auto) {}, {}}));
  lc->addWidget(sectionTitle(tr("Outbound mode", "outboundMode")));
  // Each row gets its own mode and the same current mode, "rule", so the two agree in the first
  // row alone and that one is marked.
  for (const char* mode : {"rule", "global", "direct"})
    lc->addWidget(new ListItem({.title = localizedMessage(QString::fromLatin1(mode)), .inset = {12, 0, 16, 0}},
                               RadioOption{QString::fromLatin1(mode), QStringLiteral("rule"), {}}));

  auto* right = new QWidget;
  auto* rc = new QVBoxLayout(right);
  rc->setContentsMargins(0, 0, 0, 0);
  rc->setSpacing(10);
  rc->addWidget(sectionTitle(tr("Style", "style")));
  auto* chips = new QWidget;
  auto* flow = new FlowLayout(chips, 8, 8);
  flow->setContentsMargins(16, 0, 16, 0);
  flow->addWidget(new OptionChip(tr("Standard", "standard"), true, {}));
  flow->addWidget(new OptionChip(tr("Shrink", "shrink"), false, {}));
  flow->addWidget(new OptionChip(tr("Min", "min"), false, {}));
  flow->addWidget(new OptionChip(tr("Icon", "onlyIcon"), false, {}, IconName::globe));
  flow->addWidget(new Chip(QStringLiteral("google.com"), Chip::Kind::remove, {}));
  flow->addWidget(new Chip(QStringLiteral("github"), Chip::Kind::remove, {}));
  flow->addWidget(new Chip(tr("Add rule", "addRule"), Chip::Kind::action, {}, IconName::add));
  rc->addWidget(chips);
  rc->addWidget(sectionTitle(tr("Action", "action"), {compactIconButton(IconName::search, "", {}),
                                                       compactIconButton(IconName::add, "", {}),
                                                       compactActionButton(tr("Save", "save"), {}, true)}));
  auto* badges = new QWidget;
  auto* br = new QHBoxLayout(badges);
  br->setContentsMargins(16, 0, 16, 0);
  br->setSpacing(16);
  // Two badges, to show a count of one digit and one of two.
  br->addWidget(new BadgeIcon(IconName::info, 3));
  br->addWidget(new BadgeIcon(IconName::info, 12));
  br->addWidget(ruleModeLabel());
  br->addStretch(1);
  rc->addWidget(badges);
  auto* names = column({new EmojiText(QStringLiteral("🇯🇵 日本 东京 01 · IPLC"), Theme::current().font(TextRole::bodyLarge)),
                        new EmojiText(QStringLiteral("🇺🇸 US Los Angeles 02 ⚡"), Theme::current().font(TextRole::bodyLarge))},
                       6);
  names->setContentsMargins(16, 0, 16, 0);
  rc->addWidget(names);
  auto* advice = new AdviceTile(1, IconName::warning, QStringLiteral("局域网直连"),
                                QStringLiteral("这条规则让局域网地址不走代理，适合打印机和 NAS。"));
  // The wrapping column carries the side margins, which leaves the tile's own margins as they are.
  auto* adviceBox = column({advice});
  adviceBox->setContentsMargins(16, 0, 16, 0);
  rc->addWidget(adviceBox);
  // Takes up the spare height, so the samples stay together at the top when the left side is
  // taller.
  rc->addStretch(1);

  auto* body = new QWidget;
  if (isNarrow(size)) {
    auto* c = new QVBoxLayout(body);
    c->setContentsMargins(0, 0, 0, 16);
    c->addWidget(left);
    c->addWidget(right);
  } else {
    auto* h = new QHBoxLayout(body);
    h->setContentsMargins(8, 0, 16, 16);
    h->setSpacing(16);
    // Equal stretch gives both halves the same share of the width.
    h->addWidget(left, 1);
    h->addWidget(right, 1);
  }
  auto* page = new PageScaffold(tr("Settings", "settings"), scrolling(body));
  page->setSearchOptions(PageSearchOptions{[](const QString&) {}});
  auto* more = compactIconButton(IconName::moreVert, "", {});
  more->setObjectName(QStringLiteral("pageMore"));
  page->setActions({more});
  page->setKeywords({QStringLiteral("DIRECT"), QStringLiteral("香港")});
  return page;
}

QWidget* cardsGalleryPage(QSize size) {
  // 1024 cubed, held in 64 bits, so that products such as 100 * GB don't overflow.
  const qint64 GB = 1073741824;
  // The three bars show 12.5 of 100, 78 of 100 and 100 of 80, the last one over its limit. GB * 25
  // / 2 multiplies first; 25 / 2 on its own would be cut to 12.
  auto* usage = column({text(QStringLiteral("流量使用"), TextRole::titleMedium), new TrafficUsageBar(GB * 25 / 2, 100 * GB),
                        new TrafficUsageBar(78 * GB, 100 * GB), new TrafficUsageBar(100 * GB, 80 * GB)},
                       10);
  auto* profileBody =
      column({text(QStringLiteral("Quorvex 专线订阅"), TextRole::titleMedium),
              text(tr("Update", "update") + QStringLiteral(" · 3 ") + tr("Minutes", "minutes"), TextRole::bodySmall, true),
              new SubscriptionUsageBar(SubscriptionUsage{GB, GB + GB / 2, 10 * GB, 0})},
             6);
  // No top margin, because the card is given a header of its own above this body.
  profileBody->setContentsMargins(16, 0, 16, 14);
  auto* profile = new SelectableCard(profileBody, SelectableCard::Kind::outlined, true, [] {},
                                     cardHeader(IconName::globe, tr("Profile", "profile"),
                                                {compactIconButton(IconName::moreVert, "", {})}));
  QList<TrafficBarItem> days;
  // The formula gives uneven bars that are the same in every run. For i = 4, 148 % 11 + 1 is 6, so
  // the first amount is 2 GB, and 52 % 7 is 3, so the second is 0.6 GB. The first amount is never
  // zero, while the second is zero for i = 0 and i = 7.
  for (int i = 0; i < 14; ++i)
    days << TrafficBarItem{QString::number(i + 1), qint64((i * 37 % 11 + 1)) * GB / 3, qint64((i * 13 % 7)) * GB / 5,
                           i == 4 || i == 5};
  auto* chart = column({text(QStringLiteral("点击某一天查看时段分布"), TextRole::bodySmall, true),
                        new TrafficBarChart({days, 9, [](int) {}})},
                       8);
  auto* checks = column({new CheckboxCardRow(tr("Auto close connections", "autoCloseConnections"), true, {}, {}),
                         new CheckboxCardRow(tr("Unified delay", "unifiedDelay"), false, {}, {})},
                        4);
  // The three rows each pass a different combination of the flags, so their looks can be compared.
  auto* grouped = column({new GroupedCheckRow(QStringLiteral("微信"), QStringLiteral("com.tencent.mm"), true, true, false, {}),
                          new GroupedCheckRow(QStringLiteral("Telegram"), QStringLiteral("org.telegram"), false, false, false, {}),
                          new GroupedCheckRow(QStringLiteral("Steam"), QStringLiteral("com.valvesoftware"), false, false, true, {})},
                         0);
  auto* leftCol = column({card(usage), profile, card(chart)}, 14);
  auto* rightCol = column({checks, grouped}, 14);
  auto* body = new QWidget;
  if (isNarrow(size)) {
    auto* c = new QVBoxLayout(body);
    c->setContentsMargins(16, 8, 16, 16);
    c->setSpacing(14);
    c->addWidget(leftCol);
    c->addWidget(rightCol);
  } else {
    auto* h = new QHBoxLayout(body);
    h->setContentsMargins(16, 8, 16, 16);
    h->setSpacing(16);
    // Top alignment keeps each column at its natural height; otherwise the shorter one would be
    // stretched to match the other.
    h->addWidget(leftCol, 1, Qt::AlignTop);
    h->addWidget(rightCol, 1, Qt::AlignTop);
  }
  return new PageScaffold(tr("Dashboard", "dashboard"), scrolling(body));
}

}  // namespace quorvex::shots
