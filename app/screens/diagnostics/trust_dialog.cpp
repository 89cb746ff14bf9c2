#include "screens/diagnostics/trust_dialog.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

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
  line->addWidget(textOf(QStringLiteral("• ") + label + QStringLiteral("：")), 0, Qt::AlignTop);
  auto* value = textOf(path.isEmpty() ? QStringLiteral("<未识别>") : path);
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
  return QStringLiteral("打开主界面,找到\"信任区 / 白名单 / 排除项\",添加文件夹");
}

QString trustInstructions(const QStringList& products, const QString& appName) {
  if (products.size() == 1)
    return QStringLiteral("在「") + products.first() + QStringLiteral("」的\"信任区 / 白名单\"里把 ") + appName +
           QStringLiteral(" 设为信任:") + trustGuide(products.first()) + QStringLiteral(";设置后重启 ") + appName +
           QStringLiteral("。");
  QStringList lines;
  for (const QString& p : products) lines << QStringLiteral("· 「") + p + QStringLiteral("」:") + trustGuide(p);
  return QStringLiteral("检测到多个安全软件,请逐个把 ") + appName + QStringLiteral(" 设为信任:\n") +
         lines.join(u'\n') + QStringLiteral("\n设置后重启 ") + appName + QStringLiteral("。");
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
  auto* title = textOf(QStringLiteral("建议把 Quorvex 设为信任"), TextRole::titleLarge, true);
  title->setObjectName(QStringLiteral("trustTitle"));
  head->addWidget(title, 1);
  column->addLayout(head);
  column->addWidget(textOf(QStringLiteral("安全软件(杀毒 / 安全卫士)有时会误删或隔离 Quorvex 的核心文件。为了让 Quorvex "
                                          "长期稳定运行,建议把它设为信任。")));
  column->addWidget(textOf(QStringLiteral(
      "如果不设置,在后续使用中安全软件可能会误删或隔离 Quorvex 的核心文件,导致连接变得不稳定、甚至无法启动。"
      "设为信任只需一次,之后长期省心 —— 它只作用于这两个文件夹,不会改变你其他软件的设置,也是桌面网络工具常见的一步设置。")));
  column->addWidget(textOf(
      QStringLiteral("小提示:仅仅关闭安全软件是没用的 —— 它通常仍会在后台运行;把 Quorvex 设为信任才行。")));
  column->addWidget(textOf(QStringLiteral("在 安全软件 里信任这两个文件夹："), TextRole::bodyMedium, true));
  column->addWidget(folderRow(QStringLiteral("安装目录"), installDir, "trustInstallDir"));
  column->addWidget(folderRow(QStringLiteral("数据目录"), dataDir, "trustDataDir"));
  column->addWidget(textOf(QStringLiteral("数据目录是隐藏文件夹,建议直接点下方「打开数据目录」,把弹出的文件夹加入信任即可。"),
                           TextRole::bodySmall, false, true));
  column->addWidget(textOf(QStringLiteral("安全软件 的信任设置入口："), TextRole::bodyMedium, true));
  column->addWidget(textOf(trustGuide(QString())));
  QStringList named;
  for (const QString& p : products)
    if (!p.isEmpty()) named << p;
  if (!named.isEmpty()) {
    auto* others = textOf(QStringLiteral("你的电脑上还装了 ") + named.join(QStringLiteral("、")) +
                          QStringLiteral("。它们各自有自己的信任区,上面两个文件夹需要在每一个里都加一遍 —— "
                                         "只设置其中一个,另一个可能仍然会拦。"));
    others->setObjectName(QStringLiteral("trustOthers"));
    column->addWidget(others);
    for (const QString& p : named) {
      auto* line = textOf(p + QStringLiteral(":") + trustGuide(p));
      line->setObjectName(QStringLiteral("trustProductGuide"));
      column->addWidget(line);
    }
  }
  column->addWidget(textOf(QStringLiteral(
      "如果你用的是 Windows 自带的安全中心:开始菜单搜「Windows 安全中心」→ 「病毒和威胁防护」→「管理设置」→「排除项」→"
      "「添加或删除排除项」→ 添加上面两个文件夹。")));
  column->addWidget(textOf(QStringLiteral("设置完成后重新连接即可。"), TextRole::bodySmall, false, true));
  column->addWidget(textOf(QStringLiteral("（不同版本入口名称可能略有差异）"), TextRole::bodySmall, false, true));
  // The card's surface shows through the scrolling text.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QWidget#scrollBody{background:transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setMinimumSize(340, 360);
  scroll->setMaximumWidth(560);

  auto* card = new DialogCard(QString(), scroll);
  card->titleLabel()->hide();
  QPointer<DialogRoute> r(&route);
  QPushButton* install = card->addAction(QStringLiteral("打开安装目录"), [openFolder, installDir] {
    if (openFolder && !installDir.isEmpty()) openFolder(installDir);
  });
  install->setObjectName(QStringLiteral("trustOpenInstall"));
  install->setEnabled(!installDir.isEmpty());
  QPushButton* data = card->addAction(QStringLiteral("打开数据目录"), [openFolder, dataDir] {
    if (openFolder && !dataDir.isEmpty()) openFolder(dataDir);
  });
  data->setObjectName(QStringLiteral("trustOpenData"));
  data->setEnabled(!dataDir.isEmpty());
  QPushButton* ok = card->addAction(QStringLiteral("知道了"), [r] {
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
