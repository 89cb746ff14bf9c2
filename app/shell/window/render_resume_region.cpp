#include "shell/window/render_resume_region.h"

#include <QApplication>
#include <QEvent>

namespace quorvex {

RenderResumeRegion::RenderResumeRegion(QWidget* region, std::function<void()> resume)
    : QObject(region), region_(region), resume_(std::move(resume)) {
  // The application's filter sees events bound for any widget in the region
  // (children take them first; a filter on the region alone would miss them).
  qApp->installEventFilter(this);
}

RenderResumeRegion::~RenderResumeRegion() {
  if (qApp) qApp->removeEventFilter(this);
}

bool RenderResumeRegion::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (resume_ && region_ && widget && (widget == region_ || region_->isAncestorOf(widget))) resume_();
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace quorvex
