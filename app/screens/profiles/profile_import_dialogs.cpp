/*
 * Asks for a profile URL and turns the answer into an imported profile. importProfileFromUrlDialog
 * opens the dialog described by importUrlDialogSpec, whose validator importUrlInputError turns
 * refusals of checkImportUrlInput into localized texts, and hands the answer to the imports. The
 * joining of two words into one title also lives here.
 */
#include "screens/profiles/profile_import_dialogs.h"

#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "profiles/profile_imports.h"

namespace quorvex {

namespace {

bool isCjk(QChar c) {
  const QChar::Script script = c.script();
  return script == QChar::Script_Han || script == QChar::Script_Hiragana ||
         script == QChar::Script_Katakana || script == QChar::Script_Hangul;
}

// Two words as one label: joined as they are in Chinese and Japanese, with
// a blank where the language spaces its words ("Add Profile", not
// "AddProfile").
QString joined(const QString& first, const QString& second) {
  // The empty test comes first because back() and front() need at least one character; it also
  // keeps a stray blank off the other word. One side in these scripts is enough: "Add" and "配置"
  // give "Add配置".
  if (first.isEmpty() || second.isEmpty() || isCjk(first.back()) || isCjk(second.front()))
    return first + second;
  return first + u' ' + second;
}

}  // namespace

QString joinedWords(const QString& first, const QString& second) { return joined(first, second); }

QString addProfileTitle() {
  return joined(localizedMessage(QStringLiteral("Add"), QStringLiteral("add")),
                localizedMessage(QStringLiteral("Profile"), QStringLiteral("profile")));
}

std::optional<QString> importUrlInputError(const QString& text) {
  const std::optional<QString> refusal = checkImportUrlInput(text);
  if (!refusal) return std::nullopt;
  const QString field = localizedMessage(QStringLiteral("URL"), QStringLiteral("url"));
  // The refusal is a message key, not a text to show; a key other than emptyTip gets the
  // must-be-a-url text.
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
  // A dialog left without an answer ends here, before imports is touched, so imports must live
  // until the dialog has closed.
  if (!url) co_return std::nullopt;
  auto adding = imports->addProfileFromUrl(*url);
  co_return co_await std::move(adding);
}

}  // namespace quorvex
