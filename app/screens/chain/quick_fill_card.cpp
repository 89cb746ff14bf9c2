#include "screens/chain/quick_fill_card.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/logging/app_log.h"
#include "proxy_chain/proxy_line_parse.h"
#include "screens/chain/chain_texts.h"
#include "ui_common/theme/text_metrics.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

using namespace chain_text;

namespace {

QLineEdit* field(const QString& placeholder, const QString& name, bool mono = false) {
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(placeholder);
  edit->setObjectName(name);
  if (mono) edit->setFont(QFont(QString::fromLatin1(kMonoFontFamily)));
  return edit;
}

}  // namespace

ProxyQuickFillCard::ProxyQuickFillCard(std::function<void(const QString&)> fill, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)) {
  setObjectName(QStringLiteral("quickFillCard"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(space::sm);
  column->addWidget(roleLabel(chainQuickTitle(), TextRole::titleSmall));
  QLabel* intro = roleLabel(chainQuickIntro(), TextRole::bodySmall, {}, true);
  intro->setWordWrap(true);
  column->addWidget(intro);

  auto* lineRow = new QHBoxLayout;
  // The hint's two lines read as one in a single-line field.
  line_ = field(chainQuickHint().replace(QLatin1Char('\n'), QStringLiteral("  ")), QStringLiteral("quickLine"), true);
  connect(line_, &QLineEdit::returnPressed, this, &ProxyQuickFillCard::recognizeProxyLine);
  lineRow->addWidget(line_, 1);
  lineRow->addWidget(textButton(chainFromClipboard(), QStringLiteral("quickPaste"), [this] { pasteProxyLineFromClipboard(); }));
  column->addLayout(lineRow);

  auto* actions = new QHBoxLayout;
  actions->addWidget(tonalButton(chainQuickRecognize(), QStringLiteral("quickRecognize"), [this] { recognizeProxyLine(); }));
  toggle_ = textButton(chainQuickManual(), QStringLiteral("quickToggle"), [this] { setExpanded(!expanded_); });
  actions->addWidget(toggle_);
  actions->addStretch(1);
  column->addLayout(actions);

  message_ = roleLabel(QString(), TextRole::bodySmall, QStringLiteral("quickMessage"));
  message_->setWordWrap(true);
  message_->hide();
  column->addWidget(message_);

  form_ = new QWidget;
  auto* form = new QVBoxLayout(form_);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(space::sm);
  auto* protocolRow = new QHBoxLayout;
  socks_ = new QRadioButton(QStringLiteral("SOCKS5"));
  socks_->setObjectName(QStringLiteral("quickSocks"));
  http_ = new QRadioButton(QStringLiteral("HTTP"));
  http_->setObjectName(QStringLiteral("quickHttp"));
  auto* group = new QButtonGroup(this);
  group->addButton(socks_);
  group->addButton(http_);
  tls_ = new QCheckBox(QStringLiteral("TLS"));
  tls_->setObjectName(QStringLiteral("quickTls"));
  tls_->setVisible(false);
  connect(http_, &QRadioButton::toggled, tls_, &QWidget::setVisible);
  protocolRow->addWidget(socks_);
  protocolRow->addWidget(http_);
  protocolRow->addWidget(tls_);
  protocolRow->addStretch(1);
  form->addLayout(protocolRow);
  form->addWidget(roleLabel(chainQuickPreferSocks(), TextRole::bodySmall, {}, true));
  auto* hostRow = new QHBoxLayout;
  host_ = field(chainQuickHost(), QStringLiteral("quickHost"));
  port_ = field(chainQuickPort(), QStringLiteral("quickPort"));
  port_->setValidator(nullptr);
  port_->setMaximumWidth(int(widthForColumns(7)));
  connect(port_, &QLineEdit::textEdited, port_, [this](const QString& text) {
    QString digits;
    for (QChar c : text)
      if (c.isDigit()) digits += c;
    if (digits != text) port_->setText(digits);
  });
  hostRow->addWidget(host_, 1);
  hostRow->addWidget(port_);
  form->addLayout(hostRow);
  auto* authRow = new QHBoxLayout;
  user_ = field(chainQuickUser(), QStringLiteral("quickUser"));
  password_ = field(chainQuickPass(), QStringLiteral("quickPassword"));
  password_->setEchoMode(QLineEdit::Password);
  authRow->addWidget(user_, 1);
  authRow->addWidget(password_, 1);
  form->addLayout(authRow);
  form->addWidget(filledButton(chainQuickFill(), QStringLiteral("quickFill"), [this] { fillYamlFromQuickForm(); }));
  form_->setVisible(false);
  column->addWidget(form_);
}

void ProxyQuickFillCard::setExpanded(bool expanded) {
  expanded_ = expanded;
  form_->setVisible(expanded);
  toggle_->setText(expanded ? chainQuickCollapse() : chainQuickManual());
}

void ProxyQuickFillCard::showMessage(const QString& text, bool error) {
  message_->setText(text);
  message_->setProperty("textRole", error ? QStringLiteral("error") : QStringLiteral("accent"));
  message_->style()->unpolish(message_);
  message_->style()->polish(message_);
  message_->setVisible(!text.isEmpty());
}

void ProxyQuickFillCard::setProtocol(std::optional<QString> protocol) {
  // Exclusive buttons cannot all be off while the group is exclusive.
  auto* group = socks_->group();
  group->setExclusive(false);
  socks_->setChecked(protocol == QStringLiteral("socks5"));
  http_->setChecked(protocol == QStringLiteral("http"));
  group->setExclusive(true);
  tls_->setVisible(http_->isChecked());
}

std::optional<QString> ProxyQuickFillCard::protocol() const {
  if (socks_->isChecked()) return QStringLiteral("socks5");
  if (http_->isChecked()) return QStringLiteral("http");
  return std::nullopt;
}

void ProxyQuickFillCard::recognizeProxyLine() {
  const ProxyLineParseResult r = parseProxyLine(line_->text());
  if (!r.ok) {
    appLog(QString::fromUtf8("[proxy-chain] 智能识别失败: ") + r.message);
    host_->clear();
    port_->clear();
    user_->clear();
    password_->clear();
    setProtocol(std::nullopt);
    tls_->setChecked(false);
    showMessage(r.message, true);
    return;
  }
  setProtocol(r.protocol);
  tls_->setChecked(r.protocol && line_->text().trimmed().toLower().startsWith(QLatin1String("https://")));
  appLog(QString::fromUtf8("[proxy-chain] 智能识别成功: protocol=") + r.protocol.value_or(QStringLiteral("?")) +
         QStringLiteral(" needsProtocol=") + (r.needsProtocol ? "true" : "false") + QStringLiteral(" hasAuth=") +
         (r.username ? "true" : "false"));
  host_->setText(r.host);
  port_->setText(QString::number(r.port));
  user_->setText(r.username.value_or(QString()));
  password_->setText(r.password.value_or(QString()));
  setExpanded(true);
  showMessage(r.needsProtocol ? chainQuickNeedsProtocol() : chainQuickRecognized(), false);
}

void ProxyQuickFillCard::pasteProxyLineFromClipboard() {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.trimmed().isEmpty()) {
    showMessage(chainClipboardEmpty(), true);
    return;
  }
  line_->setText(text.trimmed().replace(QLatin1Char('\n'), QLatin1Char(' ')));
  recognizeProxyLine();
}

void ProxyQuickFillCard::fillYamlFromQuickForm() {
  QuickForm form;
  form.protocol = protocol();
  form.tls = tls_->isChecked();
  form.host = host_->text();
  form.port = port_->text();
  form.username = user_->text();
  form.password = password_->text();
  const QuickFormYaml out = buildQuickFormYaml(form);
  if (!out.yaml) {
    showMessage(out.error, true);
    return;
  }
  appLog(QString::fromUtf8("[proxy-chain] 快捷表单生成 YAML: type=") + *form.protocol + QStringLiteral(" tls=") +
         (*form.protocol == QLatin1String("http") && form.tls ? "true" : "false") + QStringLiteral(" hasAuth=") +
         (form.username.trimmed().isEmpty() ? "false" : "true"));
  if (fill_) fill_(*out.yaml);
  line_->clear();
  host_->clear();
  port_->clear();
  user_->clear();
  password_->clear();
  setProtocol(std::nullopt);
  tls_->setChecked(false);
  setExpanded(false);
  showMessage(chainQuickFilled(), false);
}

}  // namespace quorvex
