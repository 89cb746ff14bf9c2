/*
 * Shows a list of QVariant entries as rows to add, edit, select, delete and reset, and gives the
 * result back once through the spec's onDone. Each change to entries_ or selected_ ends in
 * rebuild(), which makes the rows and the bar's buttons anew from those two. Questions to the user
 * run as static coroutines that hold the page by QPointer and look at it again after each wait,
 * since it may be gone. Saving and leaving both end in finish(). The two factories fit the page to
 * plain texts and to key/value pairs by filling in its Spec.
 */
#include "ui_common/page/list_editor_page.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/dialogs/tip_dialog.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/rows/selectable_row.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/illustration.h"
#include "ui_common/toast/message_bar.h"
#include "ui_common/widgets/chips.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

// Members are set in declaration order: spec_ takes the parameter first, so the two copies read
// spec_.entries and not the moved-from argument. original_ is not written again; reset and the
// check for unsaved edits compare with it.
ListEditorPage::ListEditorPage(Spec spec, QWidget* parent)
    : QWidget(parent), spec_(std::move(spec)), original_(spec_.entries), entries_(spec_.entries) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  list_ = new QWidget;
  rows_ = new QVBoxLayout(list_);
  rows_->setContentsMargins(0, 8, 0, 16);
  rows_->setSpacing(0);
  auto* scroll = new QScrollArea;
  scroll->setWidget(list_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  page_ = new PageScaffold(spec_.title, scroll, this);
  page_->setShowBack(true);
  connect(page_, &PageScaffold::backRequested, this, &ListEditorPage::leave);
  layout->addWidget(page_);
  bar_ = new PageMessageBar(this);
  rebuild();
}

// Runs from clicks on the very rows and buttons it replaces, so the old ones go through
// deleteLater and outlive the running handler. A layout item does not own its widget, so the two
// are deleted apart; the closing stretch has no widget at all.
void ListEditorPage::rebuild() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const bool selecting = !selected_.isEmpty();
  QList<QWidget*> actions;
  if (selecting) {
    // selected_ holds no index twice, so equal sizes mean everything is picked: 2 of 3 offers
    // "Select all", 3 of 3 offers the cancel.
    const bool all = selected_.size() == entries_.size();
    actions << compactActionButton(all ? localizedMessage(QStringLiteral("Cancel select all"),
                                                          QStringLiteral("cancelSelectAll"))
                                       : localizedMessage(QStringLiteral("Select all"), QStringLiteral("selectAll")),
                                   [this, all] {
                                     if (all) {
                                       selected_.clear();
                                       rebuild();
                                     } else {
                                       selectAll();
                                     }
                                   });
    actions << compactIconButton(IconName::remove, localizedMessage(QStringLiteral("Delete"), QStringLiteral("delete")),
                                 [this] { deleteSelected(); });
  } else {
    actions << compactIconButton(IconName::refresh, localizedMessage(QStringLiteral("Reset"), QStringLiteral("reset")),
                                 [this] { reset(); });
    actions << compactIconButton(IconName::add, localizedMessage(QStringLiteral("Add"), QStringLiteral("add")),
                                 [this] { addEntry(); });
  }
  actions << compactActionButton(localizedMessage(QStringLiteral("Save"), QStringLiteral("save")), [this] { save(); },
                                 true);
  page_->setActions(actions);
  if (entries_.isEmpty()) {
    rows_->addWidget(new EmptyStatePlaceholder(localizedMessage(QStringLiteral("No data"), QStringLiteral("noData")),
                                               EmptyIllustration::data));
    return;
  }
  for (int i = 0; i < entries_.size(); ++i) {
    auto* text = plainLabel(spec_.textOf ? spec_.textOf(entries_[i]) : entries_[i].toString());
    text->setWordWrap(true);
    text->setFont(Theme::current().font(TextRole::bodyLarge));
    // The handlers carry the position, not the entry, so they hold only for the list as it is now;
    // a change to entries_ without a rebuild would leave rows acting on their neighbours.
    auto* row = new SelectableRow({selected_.contains(i), selecting, false, [this, i] { toggleSelected(i); },
                                   [this, i] { editEntry(i); }},
                                  text);
    row->setObjectName(QStringLiteral("entryRow"));
    rows_->addWidget(row);
  }
  rows_->addStretch(1);
}

bool ListEditorPage::isEmptyShown() const { return list_->findChild<EmptyStatePlaceholder*>() != nullptr; }

void ListEditorPage::addEntry() { runEdit(this, std::nullopt); }
void ListEditorPage::editEntry(int index) { runEdit(this, index); }

QCoro::Task<> ListEditorPage::runEdit(QPointer<ListEditorPage> self, std::optional<int> index) {
  if (!self || !self->spec_.edit) co_return;
  std::optional<QVariant> current;
  if (index) current = self->entries_.value(*index);
  // A coroutine lambda reads its captures from the lambda object, not from its own frame. This
  // copy keeps that object alive through the wait even if the page and its spec_ are destroyed.
  auto edit = self->spec_.edit;
  QPointer<QWidget> context(self.data());
  const std::optional<QVariant> result = co_await edit(current, context);
  if (!self || !result) co_return;
  // The list can shrink during the wait, so the index is tested again: an edit of index 4 that
  // comes back to a list of 3 is appended as a fourth entry instead of being written out of range.
  if (index && *index < self->entries_.size()) self->entries_[*index] = *result;
  else self->entries_.append(*result);
  self->rebuild();
}

void ListEditorPage::toggleSelected(int index) {
  if (selected_.contains(index)) selected_.removeAll(index);
  else selected_.append(index);
  rebuild();
}

void ListEditorPage::selectAll() {
  selected_.clear();
  for (int i = 0; i < entries_.size(); ++i) selected_ << i;
  rebuild();
}

void ListEditorPage::deleteSelected() {
  QList<int> doomed = selected_;
  // Highest first, so a removal never shifts a position still to come. From A B C D with 1 and 3
  // selected, D goes, then B, and prepending leaves deleted_ ascending as (1, B), (3, D).
  std::sort(doomed.begin(), doomed.end(), std::greater<int>());
  deleted_.clear();
  for (int i : doomed)
    if (i < entries_.size()) {
      deleted_.prepend({i, entries_[i]});
      entries_.removeAt(i);
    }
  selected_.clear();
  rebuild();
  if (deleted_.isEmpty()) return;
  QPointer<ListEditorPage> self(this);
  bar_->showMessage(localizedMessage(QStringLiteral("Deleted"), QStringLiteral("editorDeleted")),
                    MessageBarAction{localizedMessage(QStringLiteral("Undo"), QStringLiteral("editorUndo")), [self] {
                                       if (self) self->restoreDeleted();
                                     }});
}

// Relies on the order deleteSelected() leaves: into A C, B returns at 1 and then D at 3, giving A
// B C D. Positions are capped at the list's size in case it has become shorter, and the emptied
// deleted_ makes a second undo insert nothing.
void ListEditorPage::restoreDeleted() {
  // Ascending positions: each goes back where it stood.
  for (const auto& [index, value] : deleted_) entries_.insert(std::min<qsizetype>(index, entries_.size()), value);
  deleted_.clear();
  bar_->hideMessage();
  rebuild();
}

void ListEditorPage::reset() { runReset(this); }

// Asks nothing when the entries equal the opening ones. No answer counts like false. The selection
// is dropped with the entries, since its indexes belonged to the replaced list.
QCoro::Task<> ListEditorPage::runReset(QPointer<ListEditorPage> self) {
  if (!self || self->entries_ == self->original_) co_return;
  QPointer<QWidget> context(self.data());
  const QString message = localizedMessage(QStringLiteral("The current page has changes. Are you sure you want to reset?"),
                                           QStringLiteral("resetPageChangesTip"));
  const std::optional<QString> title = localizedMessage(QStringLiteral("Make sure to reset"), QStringLiteral("resetTip"));
  QPointer<QWidget> routeContext;
  const std::optional<bool> confirmed = co_await showTipDialog(context, message, routeContext, title);
  if (!self || confirmed != true) co_return;
  self->entries_ = self->original_;
  self->selected_.clear();
  self->rebuild();
}

// done_ is set before the callbacks because either may lead back here or to mayLeave(): the second
// finish then returns at once and mayLeave() says true. onDone runs before finished, so the result
// is delivered before the page is let go.
void ListEditorPage::finish(std::optional<QVariantList> result) {
  if (done_) return;
  done_ = true;
  if (spec_.onDone) spec_.onDone(std::move(result));
  emit finished();
}

void ListEditorPage::save() { finish(entries_); }

void ListEditorPage::leave() { runLeave(this); }

// Repeated backs each queue a leave(); runLeave() drops those that arrive while its question is
// open or after the page is done.
bool ListEditorPage::mayLeave() {
  if (done_) return true;
  // Later: the arrow's path ends in `finished`, whose back then lets the page go.
  QMetaObject::invokeMethod(this, &ListEditorPage::leave, Qt::QueuedConnection);
  return false;
}

QCoro::Task<> ListEditorPage::runLeave(QPointer<ListEditorPage> self) {
  if (!self || self->done_ || self->leaving_) co_return;
  if (self->entries_ == self->original_) {
    self->finish(std::nullopt);
    co_return;
  }
  self->leaving_ = true;
  auto asking = showTipDialog(self.data(), localizedMessage(QStringLiteral("Do you want to save the changes?"),
                                                            QStringLiteral("saveChanges")));
  const std::optional<bool> answer = co_await std::move(asking);
  if (!self) co_return;
  self->leaving_ = false;
  // Anything but true, also no answer, drops the edits: onDone receives nullopt.
  if (answer == true) self->save();
  else self->finish(std::nullopt);
}

// Tabs, line feeds and NUL are in the control category; U+2028 and U+2029 have categories of their
// own and are named one by one. Empty text passes, so a caller that needs a value tests for it
// itself.
std::optional<QString> entryTextError(const QString& text) {
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      return localizedMessage(QStringLiteral("One line without control characters"), QStringLiteral("editorOneLine"));
  return std::nullopt;
}

ListEditorPage* stringListEditor(QString title, QStringList items, TextValidator validator, int maxLength,
                                 std::function<void(std::optional<QStringList>)> onDone) {
  ListEditorPage::Spec spec;
  spec.title = title;
  for (const QString& item : items) spec.entries << item;
  spec.edit = [title, validator, maxLength](std::optional<QVariant> current,
                                           QPointer<QWidget> context) -> QCoro::Task<std::optional<QVariant>> {
    InputDialogSpec input;
    input.title = title;
    input.value = current ? current->toString() : QString();
    input.maxLength = maxLength;
    // The raw text is tested for control characters before trimming, else a trailing line feed
    // would be trimmed away unseen. The other checks look at the trimmed text, which is what gets
    // stored: "  ab " is judged and kept as "ab".
    input.validator = [validator, maxLength](const QString& typed) -> std::optional<QString> {
      if (auto error = entryTextError(typed)) return error;
      const QString text = typed.trimmed();
      if (auto error = validateMaxLength(text, maxLength, validator)) return error;
      if (text.isEmpty())
        return localizedMessage(QStringLiteral("{x} cannot be empty"), QStringLiteral("emptyTip"),
                                {localizedMessage(QStringLiteral("Value"), QStringLiteral("value"))});
      return std::nullopt;
    };
    const std::optional<QString> text = co_await showInputDialog(input, context);
    if (!text) co_return std::nullopt;
    co_return QVariant(text->trimmed());
  };
  spec.onDone = [onDone](std::optional<QVariantList> result) {
    if (!onDone) return;
    if (!result) return onDone(std::nullopt);
    QStringList out;
    for (const QVariant& v : *result) out << v.toString();
    onDone(out);
  };
  return new ListEditorPage(std::move(spec));
}

// Each pair travels as a two-element QStringList in a QVariant, key first; textOf, edit and onDone
// all read it back by that order. Pairs stay a list throughout, so their order is kept and equal
// keys are not merged.
ListEditorPage* keyValueMapEditor(QString title, KeyValueList entries, TextValidator keyValidator,
                                  TextValidator valueValidator, int keyMaxLength, int valueMaxLength,
                                  std::function<void(std::optional<KeyValueList>)> onDone) {
  ListEditorPage::Spec spec;
  spec.title = title;
  for (const auto& [key, value] : entries) spec.entries << QVariant(QStringList{key, value});
  spec.textOf = [](const QVariant& v) {
    const QStringList pair = v.toStringList();
    return pair.value(0) + QStringLiteral("  →  ") + pair.value(1);
  };
  spec.edit = [title, keyValidator, valueValidator, keyMaxLength, valueMaxLength](
                  std::optional<QVariant> current, QPointer<QWidget> context) -> QCoro::Task<std::optional<QVariant>> {
    const QStringList pair = current ? current->toStringList() : QStringList{QString(), QString()};
    KeyValueDialogSpec dialog;
    dialog.title = title;
    // One line each, judged as it will be stored (trimmed).
    auto oneLine = [](TextValidator further) -> TextValidator {
      return [further](const QString& typed) -> std::optional<QString> {
        if (auto error = entryTextError(typed)) return error;
        return further ? further(typed.trimmed()) : std::nullopt;
      };
    };
    dialog.keyField = KeyValueFieldSpec{pair.value(0), localizedMessage(QStringLiteral("Key"), QStringLiteral("key")),
                                        oneLine(keyValidator)};
    dialog.valueField = {pair.value(1), localizedMessage(QStringLiteral("Value"), QStringLiteral("value")),
                         oneLine(valueValidator)};
    dialog.keyMaxLength = keyMaxLength;
    dialog.valueMaxLength = valueMaxLength;
    const std::optional<KeyValueResult> result = co_await showKeyValueDialog(dialog, context);
    if (!result) co_return std::nullopt;
    co_return QVariant(QStringList{result->key.value_or(QString()).trimmed(), result->value.trimmed()});
  };
  // nullopt (left without saving) is passed on as such, apart from an empty list, which means
  // saved with no entries.
  spec.onDone = [onDone](std::optional<QVariantList> result) {
    if (!onDone) return;
    if (!result) return onDone(std::nullopt);
    KeyValueList out;
    for (const QVariant& v : *result) out << qMakePair(v.toStringList().value(0), v.toStringList().value(1));
    onDone(out);
  };
  return new ListEditorPage(std::move(spec));
}

}  // namespace quorvex
