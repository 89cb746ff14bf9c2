#include "screens/profiles/profile_import_dialogs.h"

#include <QLabel>
#include <QPushButton>

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "profiles/profile_imports.h"
#include "profiles/subscription_service.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

namespace {

// The card keeps the kit's object name (its style); a property marks it.
constexpr const char* kInstallConfigMark = "installConfigQuestion";
constexpr int kTextWidth = 320;

bool isCjk(QChar c) {
  const QChar::Script script = c.script();
  return script == QChar::Script_Han || script == QChar::Script_Hiragana ||
         script == QChar::Script_Katakana || script == QChar::Script_Hangul;
}

// Two words as one label: joined as they are in Chinese and Japanese, with
// a blank where the language spaces its words ("Add Profile", not
// "AddProfile").
QString joined(const QString& first, const QString& second) {
  if (first.isEmpty() || second.isEmpty() || isCjk(first.back()) || isCjk(second.front()))
    return first + second;
  return first + u' ' + second;
}

bool installConfigQuestionOpen(QWidget* host) {
  for (DialogRoute* route : DialogRoute::openRoutes(host ? host->window() : nullptr))
    if (route->card() && route->card()->property(kInstallConfigMark).toBool()) return true;
  return false;
}

}  // namespace

QString joinedWords(const QString& first, const QString& second) { return joined(first, second); }

QString installConfigDialogTitle() {
  return joined(localizedMessage(QStringLiteral("Add"), QStringLiteral("add")),
                localizedMessage(QStringLiteral("Profile"), QStringLiteral("profile")));
}

QString installConfigDialogText(const QString& url) {
  // A zero-width space after each separator lets the label wrap the address.
  QString breakable = url.toHtmlEscaped();
  for (const QString& separator : {QStringLiteral("/"), QStringLiteral("?"), QStringLiteral("&amp;"),
                                   QStringLiteral("="), QStringLiteral(".")})
    breakable.replace(separator, separator + QChar(0x200B));
  const QColor accent = Theme::current().scheme().primary;
  const QString create = joined(localizedMessage(QStringLiteral("Create"), QStringLiteral("create")),
                                localizedMessage(QStringLiteral("Profile"), QStringLiteral("profile")));
  return QStringLiteral("%1 <b style=\"color:%2\">%3</b> %4")
      .arg(localizedMessage(QStringLiteral("Do you want to pass"), QStringLiteral("doYouWantToPass"))
               .toHtmlEscaped(),
           accent.name(), breakable, create.toHtmlEscaped());
}

QWidget* buildInstallConfigDialog(DialogRoute& route, const QString& url) {
  auto* text = plainLabel(installConfigDialogText(url));
  text->setObjectName(QStringLiteral("installConfigText"));
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setFont(Theme::current().font(TextRole::bodyMedium));
  text->setFixedWidth(kTextWidth);
  auto* card = new DialogCard(installConfigDialogTitle(), text);
  card->setProperty(kInstallConfigMark, true);
  QPointer<DialogRoute> r(&route);
  card->addAction(localizedMessage(QStringLiteral("Cancel"), QStringLiteral("cancel")), [r] {
    if (r) r->close(false);
  });
  QPushButton* confirm =
      card->addAction(localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm")), [r] {
        if (r) r->close(true);
      });
  confirm->setProperty("kind", QStringLiteral("filled"));
  return card;
}

QCoro::Task<std::optional<Profile>> handleInstallConfigLink(QString url, ProfileImports* imports,
                                                            bool signedIn, QPointer<QWidget> host) {
  if (signedIn) {
    appLog(QStringLiteral("[app-link] install-config ignored while signed in"));
    co_return std::nullopt;
  }
  if (installConfigQuestionOpen(host)) {
    appLog(QStringLiteral("[app-link] install-config ignored: the question for another link is open"));
    co_return std::nullopt;
  }
  std::function<QWidget*(DialogRoute&)> builder = [url](DialogRoute& route) {
    return buildInstallConfigDialog(route, url);
  };
  auto asking = showAppDialogRoute(std::move(builder), host);
  const std::optional<QVariant> answer = co_await std::move(asking);
  if (!answer || !answer->toBool()) co_return std::nullopt;
  appLog(QStringLiteral("[app-link] install-config confirmed for ") + redactedUrl(url));
  auto adding = imports->addProfileFromUrl(url);
  co_return co_await std::move(adding);
}

std::optional<QString> importUrlInputError(const QString& text) {
  const std::optional<QString> refusal = checkImportUrlInput(text);
  if (!refusal) return std::nullopt;
  const QString field = localizedMessage(QStringLiteral("URL"), QStringLiteral("url"));
  if (*refusal == QStringLiteral("emptyTip"))
    return localizedMessage(QStringLiteral("{x} cannot be empty"), QStringLiteral("emptyTip"), {field}).trimmed();
  return localizedMessage(QStringLiteral("{x} must be a url"), QStringLiteral("urlTip"), {field}).trimmed();
}

InputDialogSpec importUrlDialogSpec() {
  InputDialogSpec spec;
  spec.title = localizedMessage(QStringLiteral("Import from URL"), QStringLiteral("importFromURL"));
  spec.labelText = localizedMessage(QStringLiteral("URL"), QStringLiteral("url"));
  spec.validator = [](const QString& text) { return importUrlInputError(text); };
  return spec;
}

QCoro::Task<std::optional<Profile>> importProfileFromUrlDialog(ProfileImports* imports,
                                                               QPointer<QWidget> host) {
  InputDialogSpec spec = importUrlDialogSpec();
  auto asking = showInputDialog(std::move(spec), host);
  const std::optional<QString> url = co_await std::move(asking);
  if (!url) co_return std::nullopt;
  auto adding = imports->addProfileFromUrl(*url);
  co_return co_await std::move(adding);
}

}  // namespace quorvex
