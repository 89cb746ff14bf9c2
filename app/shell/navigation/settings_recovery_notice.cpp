/*
 * Collects reports of reset settings into flags that stay set, and shows them in a banner.
 * report() and dismiss() change the notice and emit changed(); the banner's sync() then reads the
 * whole state again, so the banner keeps no copy of its own.
 */
#include "shell/navigation/settings_recovery_notice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "l10n/localized_message.h"
#include "settings/settings_file_damage.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {
namespace {

// The reset path is the access-control subtree, one of its ancestors, or the root.
bool touchesAccessControl(const QString& path) {
  // The added dot makes the match stop at whole path segments: "vpnProps" is an ancestor of the
  // target, "vpn" is not. An empty path stands for the root.
  const QString target = QString::fromLatin1(SettingsRecoveryNotice::kAccessControlPath);
  return path.isEmpty() || path == target || target.startsWith(path + u'.');
}

}  // namespace

void SettingsRecoveryNotice::report(const QList<RecoveryNote>& notes) {
  if (notes.isEmpty()) return;
  for (const RecoveryNote& note : notes) {
    paths_.insert(note.path);
    // Once set, the flag stays; a later batch of hidden notes cannot take the banner away.
    visible_ = visible_ || note.showToUser;
    accessControl_ = accessControl_ || touchesAccessControl(note.path);
  }
  // Counts batches rather than notes: one call with three notes adds 1, an empty call adds
  // nothing.
  ++count_;
  emit changed();
}

void SettingsRecoveryNotice::reportDamagedFile(const PreferencesDamage& damage) {
  // Set before report(), whose changed() signal makes the banner read it.
  damagedFile_ = damage;
  // The empty path marks the whole tree as reset, which also sets the access-control flag.
  report({{QString(), true}});
}

void SettingsRecoveryNotice::dismiss() {
  if (dismissed_) return;
  // Holds for the lifetime of the notice: later reports are still recorded but do not bring the
  // banner back.
  dismissed_ = true;
  emit changed();
}

SettingsRecoveryNoticeBanner::SettingsRecoveryNoticeBanner(SettingsRecoveryNotice& notice,
                                                           QWidget* parent)
    : QWidget(parent), notice_(notice) {
  setObjectName(QStringLiteral("settingsRecoveryNotice"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  text_ = plainLabel();
  text_->setObjectName(QStringLiteral("settingsRecoveryNoticeText"));
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setFont(Theme::current().font(TextRole::bodyMedium));
  row->addWidget(text_, 1);
  dismiss_ = new QPushButton(localizedMessage(QStringLiteral("Got it"), QStringLiteral("settingsRecoveryNoticeDismiss")));
  dismiss_->setObjectName(QStringLiteral("settings-recovery-notice-dismiss"));
  dismiss_->setProperty("kind", QStringLiteral("text"));
  dismiss_->setFlat(true);
  row->addWidget(dismiss_, 0, Qt::AlignVCenter);
  // The click changes only the notice; the banner hides through the changed() signal that follows.
  // The notice must outlive the banner, which keeps a reference to it.
  connect(dismiss_, &QPushButton::clicked, &notice_, &SettingsRecoveryNotice::dismiss);
  connect(&notice_, &SettingsRecoveryNotice::changed, this, &SettingsRecoveryNoticeBanner::sync);
  // Picks up reports that came in before the banner existed.
  sync();
}

void SettingsRecoveryNoticeBanner::sync() {
  // A damaged file takes precedence over the general text, even if single settings were reported
  // as well.
  if (const auto& damage = notice_.damagedFile())
    text_->setText(wrappableText(settingsFileDamageText(*damage)));
  else
    text_->setText(localizedMessage(
        QStringLiteral("Some local settings could not be read and were reset to their defaults. Check them under Settings → Advanced settings and adjust them as needed."),
        QStringLiteral("settingsRecoveryNoticeText")));
  setVisible(notice_.shouldShow());
}

void SettingsRecoveryNoticeBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::current().scheme().tertiaryContainer);
}

}  // namespace quorvex
