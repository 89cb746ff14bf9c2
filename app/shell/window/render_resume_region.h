#pragma once
// Wakes paused rendering when the pointer is used over a region: a press,
// a move or the wheel on the region or anything inside it calls `resume`.
// The widgets under the pointer still get their events first and in full.
//
//   auto* region = new RenderResumeRegion(rootView, [c] { c->renderPause().resumeRendering(); });
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace quorvex {

class RenderResumeRegion : public QObject {
  Q_OBJECT
 public:
  // Lives as long as `region`.
  RenderResumeRegion(QWidget* region, std::function<void()> resume);
  ~RenderResumeRegion() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> region_;
  std::function<void()> resume_;
};

}  // namespace quorvex
