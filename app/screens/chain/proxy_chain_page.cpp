#include "screens/chain/proxy_chain_page.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/async/failure.h"
#include "foundation/files/file_system_error.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "proxy_chain/exit_node_parse.h"
#include "proxy_chain/proxy_chain_service.h"
#include "screens/chain/chain_dialogs.h"
#include "screens/chain/chain_texts.h"
#include "screens/chain/quick_fill_card.h"
#include "ui_common/rows/switch_control.h"
#include "screens/chain/chain_parts.h"
#include "ui_common/theme/theme.h"
#include "ui_common/theme/tokens.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/views/cards.h"
#include "ui_common/views/small_items.h"
#include "ui_common/widgets/buttons.h"

namespace quorvex {

using namespace chain_text;

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }



QWidget* columnOf(std::initializer_list<QWidget*> items, int spacing = space::sm) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  for (QWidget* w : items) column->addWidget(w);
  return box;
}

QString lastTestText(const std::optional<int64_t>& ms) {
  if (!ms) return chainNotTested();
  return QDateTime::fromMSecsSinceEpoch(*ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// none: the normal text colour; true: the accent; false: the error colour.
void colour(QLabel* label, std::optional<bool> ok) {
  label->setProperty("textRole", !ok ? QString() : *ok ? QStringLiteral("accent") : QStringLiteral("error"));
  label->style()->unpolish(label);
  label->style()->polish(label);
}

// The kind of a save's failure for the log; its text may name the node.
QString errorKind(const std::exception_ptr& error) {
  if (failedWith<ProxyChainNotInjectableException>(error)) return QStringLiteral("ProxyChainNotInjectableException");
  if (failedWith<ChainAccountChangedError>(error)) return QStringLiteral("ChainAccountChangedError");
  if (failedWith<FileSystemError>(error)) return QStringLiteral("FileSystemError");
  return QStringLiteral("error");
}

bool isHttp(const QString& type) { return type == QLatin1String("http"); }

}  // namespace

struct ProxyChainPage::Flows {
  using Page = QPointer<ProxyChainPage>;

  static QCoro::Task<> load(Page page, ProxyChainService* chain) {
    try {
      auto loading = chain->ensureLoaded();
      co_await std::move(loading);
    } catch (...) {
      appLog(u8("[proxy-chain] 加载失败: ") + describeException(std::current_exception()), LogLevel::warning);
    }
    if (!page) co_return;
    page->loaded_ = true;
    page->refresh();
  }

  static QCoro::Task<> save(Page page, ChainPagePorts ports) {
    const QString text = page->yaml_->toPlainText();
    page->saving_ = true;
    page->setYamlError(std::nullopt);
    page->refresh();
    auto finish = [page] {
      if (!page) return;
      page->busy_ = false;
      page->saving_ = false;
      page->refresh();
    };
    ExitNodeParseResult parsed = parseExitNodeText(text);
    if (!parsed.ok) {
      page->setYamlError(parsed.message);
      finish();
      co_return;
    }
    ExitNodeRecord probe;
    probe.type = parsed.type;
    probe.server = parsed.server;
    probe.port = parsed.port;
    probe.rawProxyFields = parsed.node;
    bool allowUdpDirect = false;
    if (!carriesUdp(probe)) {
      const bool http = isHttp(parsed.type);
      auto asking = askChainQuestion(page.data(), {http ? chainUdpRiskTitleHttp() : chainUdpRiskTitleOther(),
                                                   http ? chainUdpRiskBodyHttp() : chainUdpRiskBodyOther(),
                                                   chainUdpRiskBack(), chainUdpRiskAccept(), false,
                                                   QStringLiteral("udpRiskDialog")});
      const bool accepted = co_await std::move(asking);
      if (!page) co_return;
      if (!accepted) {
        page->setYamlError(http ? chainNotSavedHttp() : chainNotSavedOther());
        finish();
        co_return;
      }
      allowUdpDirect = true;
    }
    try {
      auto saving = ports.chain->saveNode(parsed.displayName, parsed.type, parsed.server, parsed.port, parsed.node,
                                          allowUdpDirect);
      co_await std::move(saving);
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      appLog(u8("[proxy-chain] 保存加密配置失败 type=") + errorKind(error), LogLevel::warning);
      if (!page) co_return;
      page->setYamlError(chainSaveFailed(describeException(error)));
      finish();
      co_return;
    }
    const bool on = ports.chain->current().enabled;
    if (page) {
      if (page->yaml_->toPlainText() == text) page->yaml_->clear();
      page->setStatus(std::nullopt, std::nullopt);
    }
    if (!on) {
      if (page) page->showPageToast(chainSavedOff());
      finish();
      co_return;
    }
    // The reapply runs even when the page has gone; only its message needs it.
    auto reapplying = ports.reapply();
    const std::optional<QString> failed = co_await std::move(reapplying);
    if (page) page->showPageToast(failed ? chainSavedApplyFailed(*failed) : chainSavedApplied());
    finish();
  }

  static QCoro::Task<> test(Page page, ChainPagePorts ports) {
    page->testing_ = true;
    page->setStatus(chainTesting(), std::nullopt);
    page->refresh();
    auto probing = ports.probe();
    const ChainProbeResult result = co_await std::move(probing);
    if (!page) co_return;
    page->testing_ = false;
    page->setStatus(result.message, result.ok);
    page->refresh();
    if (!result.ok) co_return;
    try {
      auto recording = ports.chain->recordTestTime(ports.nowMs());
      co_await std::move(recording);
    } catch (...) {
      appLog(u8("[proxy-chain] 探测结果落盘失败(不影响本次结论): ") + describeException(std::current_exception()),
             LogLevel::warning);
    }
  }

  static QCoro::Task<> toggle(Page page, ChainPagePorts ports, bool value) {
    const ExitNodeRecord record = ports.chain->current();
    if (value) {
      QString body = chainEnableBody();
      if (!carriesUdp(record))
        body += chainEnableJoin() + (isHttp(record.type) ? chainEnableNoUdpHttp() : chainEnableNoUdpOther());
      body += chainEnableEnd();
      auto asking = askChainQuestion(page.data(), {chainEnableTitle(), body, cancelText(), chainEnableConfirm(), true,
                                                   QStringLiteral("enableChainDialog")});
      const bool yes = co_await std::move(asking);
      if (!page) co_return;
      if (!yes) {
        page->refresh();
        co_return;
      }
    }
    page->busy_ = true;
    page->refresh();
    auto finish = [page] {
      if (!page) return;
      page->busy_ = false;
      page->refresh();
    };
    try {
      auto switching = ports.chain->setEnabled(value);
      co_await std::move(switching);
    } catch (const ProxyChainNotInjectableException& e) {
      appLog(u8("[proxy-chain] 开关切换时状态已变化 type=") + e.record().type + u8(": ") + e.message(), LogLevel::warning);
      if (page) page->showPageToast(e.message());
      finish();
      co_return;
    } catch (...) {
      const QString error = describeException(std::current_exception());
      appLog(u8("[proxy-chain] 开关写入失败: ") + error, LogLevel::warning);
      if (page) page->showPageToast(chainSwitchWriteFailed(error));
      finish();
      co_return;
    }
    auto reapplying = ports.reapply();
    const std::optional<QString> failed = co_await std::move(reapplying);
    if (page) {
      if (failed)
        page->showPageToast(value ? chainEnableApplyFailed(*failed) : chainDisableApplyFailed(*failed));
      else
        page->showPageToast(value ? chainEnabledToast() : chainDisabledToast());
    }
    finish();
  }

  static QCoro::Task<> remove(Page page, ChainPagePorts ports) {
    const QString before = page->yaml_->toPlainText();
    page->busy_ = true;
    page->refresh();
    auto asking = askChainQuestion(page.data(), {chainDeleteTitle(), chainDeleteBody(), cancelText(), deleteText(), true,
                                                 QStringLiteral("deleteExitDialog")});
    const bool yes = co_await std::move(asking);
    if (!page) co_return;
    if (!yes) {
      page->busy_ = false;
      page->refresh();
      co_return;
    }
    bool cleared = false;
    try {
      auto clearing = ports.chain->clear();
      cleared = co_await std::move(clearing);
    } catch (...) {
      appLog(u8("[proxy-chain] 清除配置抛出: ") + describeException(std::current_exception()), LogLevel::warning);
    }
    auto reapplying = ports.reapply();
    const std::optional<QString> failed = co_await std::move(reapplying);
    if (!page) co_return;
    if (page->yaml_->toPlainText() == before) page->yaml_->clear();
    page->setYamlError(std::nullopt);
    page->setStatus(std::nullopt, std::nullopt);
    if (cleared)
      page->showPageToast(failed ? chainClearedApplyFailed(*failed) : chainCleared());
    else
      page->showPageToast(failed ? chainClearIncompleteApplyFailed(*failed) : chainClearIncomplete());
    page->busy_ = false;
    page->refresh();
  }
};

ProxyChainPage::ProxyChainPage(ChainPagePorts ports, QWidget* parent)
    : PageScaffold(chainPageTitle(), new QScrollArea, parent), ports_(std::move(ports)) {
  setObjectName(QStringLiteral("proxyChainPage"));
  setSearchEnabled(false);
  setShowBack(true);
  QVBoxLayout* column = scrollingColumn(static_cast<QScrollArea*>(body()), QMargins(space::lg, space::sm, space::lg, space::xxl), space::md);
  content_ = new QWidget;
  auto* list = new QVBoxLayout(content_);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(space::md);
  column->addWidget(content_);
  column->addStretch(1);

  list->addWidget(card(columnOf({cardHeader(IconName::globe, chainIntroTitle()), wrapped(chainIntroBody(), TextRole::bodyMedium, true)})));

  auto* switchBox = new QWidget;
  auto* switchRow = new QHBoxLayout(switchBox);
  switchRow->setContentsMargins(0, 0, 0, 0);
  switchTitle_ = roleLabel(QString(), TextRole::titleSmall, QStringLiteral("chainSwitchTitle"));
  switch_ = new SwitchControl;
  switch_->setObjectName(QStringLiteral("chainSwitch"));
  connect(switch_, &QAbstractButton::clicked, this, [this](bool on) { switchChain(on); });
  switchRow->addWidget(switchTitle_, 1);
  switchRow->addWidget(switch_);
  switchHint_ = wrapped(QString(), TextRole::bodySmall, true, QStringLiteral("chainSwitchHint"));
  list->addWidget(card(columnOf({switchBox, switchHint_})));

  list->addWidget(card(columnOf({cardHeader(IconName::info, chainPurposeTitle()), wrapped(chainPurposeBody(), TextRole::bodyMedium, true),
                                 wrapped(chainPurposeNote(), TextRole::bodySmall, true)})));

  savedTitle_ = roleLabel(QString(), TextRole::titleSmall, QStringLiteral("savedTitle"));
  auto* savedHead = new QWidget;
  auto* headRow = new QHBoxLayout(savedHead);
  headRow->setContentsMargins(0, 0, 0, 0);
  headRow->addWidget(savedTitle_, 1);
  headRow->addWidget(textButton(chainClear(), QStringLiteral("clearExit"), [this] { deleteExitNode(); }));
  auto valueRow = [](const QString& label, QLabel*& value) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(roleLabel(label, TextRole::bodyMedium, {}, true));
    line->addStretch(1);
    value = roleLabel(QString(), TextRole::bodyMedium);
    value->setFont(QFont(QString::fromLatin1(kMonoFontFamily)));
    line->addWidget(value);
    return row;
  };
  udpWarning_ = wrapped(QString(), TextRole::bodySmall, false, QStringLiteral("udpWarning"));
  colour(udpWarning_, false);
  saved_ = card(columnOf({savedHead, valueRow(chainRowType(), typeValue_), valueRow(chainRowAddress(), addressValue_),
                          valueRow(chainRowLastTest(), testValue_), udpWarning_,
                          wrapped(chainSecretNote(), TextRole::bodySmall, true)}));
  saved_->setObjectName(QStringLiteral("savedExitCard"));
  list->addWidget(saved_);

  quick_ = new ProxyQuickFillCard([this](const QString& yaml) { setYamlText(yaml); });
  list->addWidget(card(quick_));

  auto* pasteHead = new QWidget;
  auto* pasteRow = new QHBoxLayout(pasteHead);
  pasteRow->setContentsMargins(0, 0, 0, 0);
  pasteRow->addWidget(roleLabel(chainPasteTitle(), TextRole::titleSmall), 1);
  pasteRow->addWidget(textButton(chainFromClipboard(), QStringLiteral("pasteExit"), [this] { pasteExitNodeFromClipboard(); }));
  yaml_ = new QPlainTextEdit;
  yaml_->setObjectName(QStringLiteral("exitYaml"));
  yaml_->setFont(QFont(QString::fromLatin1(kMonoFontFamily)));
  yaml_->setPlaceholderText(QStringLiteral("name: home\ntype: ss\nserver: 1.2.3.4\nport: 8388\ncipher: aes-256-gcm\npassword: ..."));
  const int line = yaml_->fontMetrics().lineSpacing();
  yaml_->setMinimumHeight(line * 6 + space::lg);
  yaml_->setMaximumHeight(line * 8 + space::lg);
  yamlError_ = wrapped(QString(), TextRole::bodySmall, false, QStringLiteral("yamlError"));
  colour(yamlError_, false);
  yamlError_->hide();
  list->addWidget(card(columnOf({pasteHead, wrapped(chainPasteHint(protocolWhitelistText()), TextRole::bodySmall, true), yaml_, yamlError_})));

  auto* buttons = new QWidget;
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  save_ = filledButton(chainSave(), QStringLiteral("saveExit"), [this] { saveExitNodeFromPaste(); });
  test_ = outlinedButton(chainTest(), QStringLiteral("testChain"), [this] { testChain(); });
  buttonRow->addWidget(save_, 1);
  buttonRow->addWidget(test_, 1);
  list->addWidget(buttons);

  status_ = wrapped(QString(), TextRole::bodyMedium, false, QStringLiteral("chainStatus"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusCard_ = card(columnOf({status_}));
  statusCard_->hide();
  list->addWidget(statusCard_);

  const QString host = ports_.ipInfoHost ? ports_.ipInfoHost() : QString();
  QStringList notes = {chainNote1(protocolWhitelistText()), chainNote2(), chainNote3(), chainNote4(), chainNote5(),
                       chainNote6(), chainNote7(), chainNote8(host), chainNote9()};
  auto* notesBox = columnOf({cardHeader(IconName::help, chainNotesTitle())});
  for (const QString& note : notes) notesBox->layout()->addWidget(wrapped(u8("•  ") + note, TextRole::bodySmall, true));
  list->addWidget(card(notesBox));

  bar_ = new PageMessageBar(this);
  // Until the record is loaded only the title shows.
  content_->hide();
  listen_ = ports_.chain->state().subscribe([self = QPointer<ProxyChainPage>(this)](const ExitNodeRecord&) {
    if (self) self->refresh();
  });
  Flows::load(this, ports_.chain);
}

ProxyChainPage::~ProxyChainPage() {
  if (ports_.chain) ports_.chain->state().unsubscribe(listen_);
}

void ProxyChainPage::refresh() {
  content_->setVisible(loaded_);
  if (!loaded_) return;
  const ExitNodeRecord& r = ports_.chain->current();
  const bool complete = isComplete(r);
  switchTitle_->setText(r.enabled ? chainSwitchOnTitle() : chainSwitchOffTitle());
  switchHint_->setText(r.enabled ? chainSwitchOnHint() : complete ? chainSwitchSavedHint() : chainSwitchEmptyHint());
  {
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(r.enabled);
  }
  saved_->setVisible(complete);
  if (complete) {
    savedTitle_->setText(r.displayName.isEmpty() ? chainSavedTitle() : r.displayName);
    typeValue_->setText(r.type);
    addressValue_->setText(r.server + QLatin1Char(':') + QString::number(r.port));
    testValue_->setText(lastTestText(r.lastTestEpochMs));
    const bool warn = r.allowUdpDirect && !carriesUdp(r);
    udpWarning_->setVisible(warn);
    if (warn) udpWarning_->setText(isHttp(r.type) ? chainUdpWarnHttp() : chainUdpWarnOther());
  }
  save_->setEnabled(!busy_ && !testing_);
  save_->setText(saving_ ? chainSave() + QStringLiteral(" …") : chainSave());
  test_->setEnabled(!busy_ && !testing_ && complete);
  test_->setText(testing_ ? chainTest() + QStringLiteral(" …") : chainTest());
}

void ProxyChainPage::setYamlError(std::optional<QString> text) {
  yamlError_->setText(text.value_or(QString()));
  yamlError_->setVisible(text.has_value());
}

void ProxyChainPage::setStatus(std::optional<QString> text, std::optional<bool> ok) {
  status_->setText(text.value_or(QString()));
  colour(status_, ok);
  statusCard_->setVisible(text.has_value());
}

void ProxyChainPage::showPageToast(const QString& text) {
  if (isVisible()) bar_->showMessage(text);
}

void ProxyChainPage::setYamlText(const QString& text) {
  yaml_->setPlainText(text);
  setYamlError(std::nullopt);
}

void ProxyChainPage::saveExitNodeFromPaste() {
  if (busy_ || testing_) {
    showPageToast(chainBusy());
    return;
  }
  busy_ = true;
  Flows::save(this, ports_);
}

void ProxyChainPage::testChain() {
  if (testing_ || busy_) return;
  const ExitNodeRecord& r = ports_.chain->current();
  if (!isComplete(r)) {
    showPageToast(chainTestNeedNode());
    return;
  }
  if (!ports_.proxyStarted()) {
    setStatus(chainTestNeedConnect(), false);
    return;
  }
  if (!r.enabled) {
    setStatus(chainTestNeedSwitch(), false);
    return;
  }
  Flows::test(this, ports_);
}

void ProxyChainPage::switchChain(bool value) {
  if (!loaded_) return;
  if (busy_ || testing_) {
    showPageToast(chainBusy());
    refresh();
    return;
  }
  const ExitNodeRecord& r = ports_.chain->current();
  if (value && !isInjectable(r)) {
    showPageToast(isComplete(r) ? chainResaveToEnable() : chainNoValidNode());
    refresh();
    return;
  }
  Flows::toggle(this, ports_, value);
}

void ProxyChainPage::deleteExitNode() {
  if (busy_ || testing_) {
    showPageToast(chainBusy());
    return;
  }
  Flows::remove(this, ports_);
}

void ProxyChainPage::pasteExitNodeFromClipboard() {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) {
    showPageToast(chainClipboardEmpty());
    return;
  }
  yaml_->setPlainText(text);
  setYamlError(std::nullopt);
}

}  // namespace quorvex
