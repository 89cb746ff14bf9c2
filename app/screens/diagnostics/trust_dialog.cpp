#include "screens/diagnostics/trust_dialog.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// Each guide quotes the product's own menu entries, which exist only in
// Chinese: they stay as the product shows them.
struct Guide {
  const char* name;
  const char* path;
  const char* joiner;
  const char* verb;
};

constexpr Guide kGuides[] = {
    {"360 安全卫士", "\"木马查杀 / 安全防护中心\" → \"信任区 / 操作中心\"", " → ", "添加目录"},
    {"360 杀毒", "\"设置 / 标题栏设置\" → \"文件白名单 / 信任区\"", " → ", "添加目录"},
    {"火绒安全", "右上角\"菜单\" → \"信任区\"", " → ", "添加文件夹"},
    {"腾讯电脑管家", "\"病毒查杀 / 设置中心\" → \"信任区(信任设置)\"", " → ", "添加文件夹"},
    {"金山毒霸", "\"设置中心 → 安全防护 → 信任设置\",或首页\"闪电杀毒 → 信任区\"", " → ", "添加"},
    {"2345 安全卫士", "主界面\"设置 / 更多\" → \"信任区 / 白名单\"", " → ", "添加文件夹"},
    {"瑞星杀毒", "右上角\"设置 / 菜单\" → \"白名单 / 信任区\"", " → ", "添加文件夹"},
};

QLabel* textOf(const QString& text, TextRole role = TextRole::bodyMedium, bool semibold = false, bool muted = false) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  QFont font = Theme::current().font(role);
  if (semibold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  if (muted) label->setProperty("textRole", QStringLiteral("muted"));
  return label;
}

QWidget* folderRow(const QString& label, const QString& path, const char* name) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(space::xs);
  line->addWidget(textOf(QStringLiteral("• ") + label), 0, Qt::AlignTop);
  auto* value = textOf(path.isEmpty() ? localizedMessage("<not found>", "trustUnknownPath") : path);
  value->setObjectName(QString::fromLatin1(name));
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(Theme::current().font(TextRole::bodySmall).pixelSize() > 0
                        ? Theme::current().font(TextRole::bodySmall).pixelSize()
                        : 12);
  value->setFont(mono);
  line->addWidget(value, 1);
  return row;
}

}  // namespace

QString trustGuide(const QString& productName) {
  for (const Guide& g : kGuides)
    if (productName == QString::fromUtf8(g.name))
      return QString::fromUtf8(g.path) + QString::fromUtf8(g.joiner) + QString::fromUtf8(g.verb);
  return localizedMessage("Open its main window, find \"Trust zone / Whitelist / Exclusions\" and add the folders", "trustGenericGuide");
}

QString trustInstructions(const QStringList& products, const QString& appName) {
  if (products.size() == 1)
    return localizedMessage("In the \"Trust zone / Whitelist\" of “{x}”, mark {y} as trusted: {z}; then restart {y}.", "trustOneProduct", {products.first(), appName, trustGuide(products.first())});
  QStringList lines;
  for (const QString& p : products) lines << localizedMessage("· “{x}”: {y}", "trustSeveralLine", {p, trustGuide(p)});
  return localizedMessage("Several security programs were found; mark {x} as trusted in each of them:", "trustSeveralProducts", {appName}) + u'\n' + lines.join(u'\n') + u'\n' + localizedMessage("Then restart {x}.", "trustRestartAfter", {appName});
}

QWidget* buildTrustDialog(DialogRoute& route, QStringList products, QString installDir, QString dataDir,
                          std::function<bool(QString path)> openFolder) {
  auto* scroll = new QScrollArea;
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  QVBoxLayout* column = scrollingColumn(scroll, QMargins(0, 0, space::sm, 0), space::sm);
  auto* head = new QHBoxLayout;
  head->setSpacing(space::sm);
  auto* shield = plainLabel();
  shield->setPixmap(iconPixmap(IconName::shield, Theme::current().scheme().primary, 24, shield->devicePixelRatioF()));
  head->addWidget(shield);
  auto* title = textOf(localizedMessage("We suggest marking Quorvex as trusted", "trustTitle"), TextRole::titleLarge, true);
  title->setObjectName(QStringLiteral("trustTitle"));
  head->addWidget(title, 1);
  column->addLayout(head);
  column->addWidget(textOf(localizedMessage("Security software (antivirus, security suites) sometimes deletes or quarantines Quorvex's core files by mistake. To keep Quorvex running steadily, we suggest marking it as trusted.", "trustWhy")));
  column->addWidget(textOf(localizedMessage("Without it, the security software may later delete or quarantine Quorvex's core files, making the connection unstable or even stopping it from starting. Trusting it takes one step and lasts: it applies to these two folders only, changes no setting of your other software, and is a common step for desktop network tools.", "trustWithout")));
  column->addWidget(textOf(localizedMessage("Tip: just turning the security software off does not help — it usually keeps running in the background; marking Quorvex as trusted does.", "trustTip")));
  column->addWidget(textOf(localizedMessage("Trust these two folders in the security software:", "trustFoldersHeading"), TextRole::bodyMedium, true));
  column->addWidget(folderRow(localizedMessage("Install folder:", "trustInstallDir"), installDir, "trustInstallDir"));
  column->addWidget(folderRow(localizedMessage("Data folder:", "trustDataDir"), dataDir, "trustDataDir"));
  column->addWidget(textOf(localizedMessage("The data folder is hidden; the easiest way is to press \"Open data folder\" below and add the folder that opens to the trusted list.", "trustDataDirHint"),
                           TextRole::bodySmall, false, true));
  column->addWidget(textOf(localizedMessage("Where the security software keeps its trust settings:", "trustEntryHeading"), TextRole::bodyMedium, true));
  column->addWidget(textOf(trustGuide(QString())));
  QStringList named;
  for (const QString& p : products)
    if (!p.isEmpty()) named << p;
  if (!named.isEmpty()) {
    auto* others = textOf(localizedMessage("Your computer also has {x}. Each has its own trust zone, so add the two folders above in every one of them — set only one, and another may still block.", "trustOthers", {named.join(QStringLiteral("、"))}));
    others->setObjectName(QStringLiteral("trustOthers"));
    column->addWidget(others);
    for (const QString& p : named) {
      auto* line = textOf(localizedMessage("{x}: {y}", "trustProductLine", {p, trustGuide(p)}));
      line->setObjectName(QStringLiteral("trustProductGuide"));
      column->addWidget(line);
    }
  }
  column->addWidget(textOf(localizedMessage("If you use the security centre built into Windows: search the Start menu for \"Windows Security\" → \"Virus & threat protection\" → \"Manage settings\" → \"Exclusions\" → \"Add or remove exclusions\" → add the two folders above.", "trustWindowsSecurity")));
  column->addWidget(textOf(localizedMessage("Reconnect once it is set.", "trustReconnect"), TextRole::bodySmall, false, true));
  column->addWidget(textOf(localizedMessage("(Entry names may differ slightly between versions)", "trustNamesVary"), TextRole::bodySmall, false, true));
  // The card's surface shows through the scrolling text.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QWidget#scrollBody{background:transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setMinimumSize(340, 360);
  scroll->setMaximumWidth(560);

  auto* card = new DialogCard(QString(), scroll);
  card->titleLabel()->hide();
  QPointer<DialogRoute> r(&route);
  QPushButton* install = card->addAction(localizedMessage("Open install folder", "trustOpenInstall"), [openFolder, installDir] {
    if (openFolder && !installDir.isEmpty()) openFolder(installDir);
  });
  install->setObjectName(QStringLiteral("trustOpenInstall"));
  install->setEnabled(!installDir.isEmpty());
  QPushButton* data = card->addAction(localizedMessage("Open data folder", "trustOpenData"), [openFolder, dataDir] {
    if (openFolder && !dataDir.isEmpty()) openFolder(dataDir);
  });
  data->setObjectName(QStringLiteral("trustOpenData"));
  data->setEnabled(!dataDir.isEmpty());
  QPushButton* ok = card->addAction(localizedMessage("Got it", "trustOk"), [r] {
    if (r) r->close(true);
  });
  ok->setProperty("kind", QStringLiteral("filled"));
  ok->setObjectName(QStringLiteral("trustOk"));
  return card;
}

QCoro::Task<> showTrustDialog(QPointer<QWidget> context, QStringList products, QString installDir, QString dataDir,
                              std::function<bool(QString path)> openFolder) {
  std::function<QWidget*(DialogRoute&)> builder = [products, installDir, dataDir, openFolder](DialogRoute& route) {
    return buildTrustDialog(route, products, installDir, dataDir, openFolder);
  };
  auto shown = showAppDialogRoute(std::move(builder), context);
  co_await std::move(shown);
}

}  // namespace quorvex
