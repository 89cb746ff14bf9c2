/*
 * Keeps an open connection's details up to date from a stream of snapshots. Each snapshot goes
 * through apply(), which works out the next state with a pure function and rebuilds the body only
 * if that state differs. Once the state is disconnected, it and the body stay as they are.
 */
#include "screens/home/live_connection_detail.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "l10n/localized_message.h"
#include "ui_common/theme/theme.h"
#include "ui_common/views/plain_text.h"

namespace quorvex {

// A listed record is taken over even while polls fail; a missing one ends the connection only with
// a failure count of 0. With a count of 1 the state stays as it was.
LiveDetailState nextLiveDetailState(const LiveDetailState& state, const ConnectionsSnapshot& snapshot) {
  if (state.disconnected || !snapshot.lastGoodMs) return state;
  for (const TrackerInfo& entry : snapshot.connections) {
    if (entry.id == state.current.id) return {entry, false};
  }
  if (snapshot.failures == 0) return {state.current, true};
  return state;
}

LiveConnectionDetail::LiveConnectionDetail(TrackerInfo record, QVariant extra, LiveConnectionPorts ports,
                                           QWidget* parent)
    : QWidget(parent), ports_(std::move(ports)), extra_(std::move(extra)), state_{std::move(record), false} {
  setObjectName(QStringLiteral("liveConnectionDetail"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  banner_ = new QWidget(this);
  banner_->setObjectName(QStringLiteral("disconnectedBanner"));
  banner_->setAttribute(Qt::WA_StyledBackground);
  const ColorScheme& scheme = Theme::current().scheme();
  banner_->setStyleSheet(QStringLiteral("#disconnectedBanner{background:%1;}").arg(scheme.errorContainer.name()));
  auto* bannerLayout = new QVBoxLayout(banner_);
  bannerLayout->setContentsMargins(space::lg, space::sm, space::lg, space::sm);
  auto* text = plainLabel(localizedMessage(QStringLiteral("Disconnected"), QStringLiteral("disconnected")), banner_);
  text->setFont(Theme::current().font(TextRole::labelLarge));
  text->setStyleSheet(QStringLiteral("color:%1;").arg(scheme.onErrorContainer.name()));
  bannerLayout->addWidget(text);
  banner_->hide();
  column_->addWidget(banner_);
  rebuild();

  // Comes last because a snapshot leads to apply(), which needs the banner, the layout and the
  // first body.
  if (ports_.follow) {
    QPointer<LiveConnectionDetail> self(this);
    follow_ = ports_.follow([self](ConnectionsSnapshot snapshot) {
      if (self) self->apply(snapshot);
    });
  }
}

bool LiveConnectionDetail::bannerShown() const { return !banner_->isHidden(); }

void LiveConnectionDetail::apply(const ConnectionsSnapshot& snapshot) {
  LiveDetailState next = nextLiveDetailState(state_, snapshot);
  // An unchanged record keeps the existing body widget, so a poll without news does not disturb
  // it.
  if (next == state_) return;
  state_ = std::move(next);
  rebuild();
}

void LiveConnectionDetail::rebuild() {
  banner_->setVisible(state_.disconnected);
  QWidget* fresh = ports_.body ? ports_.body(state_.current, extra_) : new QWidget;
  // Stands in when the port returns null, so body_ is never null after a build.
  if (!fresh) fresh = new QWidget;
  if (body_) {
    column_->replaceWidget(body_, fresh);
    // Hidden at once, since deleteLater() frees the widget only when the event loop runs again.
    body_->hide();
    body_->deleteLater();
  } else {
    column_->addWidget(fresh, 1);
  }
  body_ = fresh;
  ++builds_;
}

}  // namespace quorvex
