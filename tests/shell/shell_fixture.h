#pragma once
// A shown main window with the shell in it, over a fresh home and state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMap>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "models/profile.h"
#include "shell/main_window.h"
#include "shell/navigation/app_shell.h"
#include "shell/navigation/page_navigator.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/page/partwise_build.h"
#include "l10n/localized_message.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "support/temp_home.h"

namespace quorvex::test {

inline void settle(int rounds = 3) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

// Counts the parent changes of the widgets it watches.
class ParentChanges : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ParentChange) ++count;
    return false;
  }
};

// A page of `parts` parts, each adding a label inside it.
class PartedPage : public QLabel, public PartwiseBuild {
 public:
  PartedPage(const QString& text, int parts, QWidget* parent) : QLabel(text, parent) {
    std::vector<std::function<void()>> each;
    for (int i = 0; i < parts; ++i) each.push_back([this] { new QLabel(QStringLiteral("part"), this); });
    buildInParts(std::move(each));
  }
  int partsBuilt() const { return int(findChildren<QLabel*>().size()); }
};

class ShellFixture : public TempHomeTest {
 protected:
  // Builds the window at `width` wide, with or without a profile.
  // `insideGate`: the shell sits inside the window's first page, as the
  // sign-in gate holds it in the client.
  void build(int width, bool withProfile = true, bool openLogs = false, bool insideGate = false) {
    if (withProfile) state_.profilesProvider.set({Profile{}});
    auto settings = state_.appSettingProvider.value();
    settings.openLogs = openLogs;
    state_.appSettingProvider.set(settings);
    window_ = std::make_unique<MainWindow>();
    ShellPorts ports;
    ports.pageFactory = [this](PageLabel label, QWidget* parent) {
      ++builds_[label];
      QLabel* page = pageParts_ > 0 ? new PartedPage(memberName(label), pageParts_, parent)
                                    : new QLabel(memberName(label), parent);
      page->setObjectName(memberName(label) + QStringLiteral("_page"));
      page->installEventFilter(&moves_);
      return page;
    };
    ports.backAtRoot = [this](QString label) -> QCoro::Task<> {
      exits_ << label;
      if (throwOnExit_) throw std::runtime_error("exit hook broke");
      co_return;
    };
    shell_ = new AppShell(state_, derived_, std::move(ports));
    if (insideGate) {
      auto* gate = new QWidget;
      auto* box = new QVBoxLayout(gate);
      box->setContentsMargins(0, 0, 0, 0);
      // The gate's own pages come before the shell among its children.
      auto* own = new PageScaffold(QStringLiteral("gate"), new QLabel(QStringLiteral("sign in")), gate);
      own->hide();
      box->addWidget(shell_);
      window_->rootNavigator()->setRoot(gate);
    } else {
      window_->rootNavigator()->setRoot(shell_);
    }
    window_->resize(width, 700);
    window_->show();
    settle();
  }


  StateContainer state_;
  DerivedState derived_{state_};
  std::unique_ptr<MainWindow> window_;
  AppShell* shell_ = nullptr;
  QStringList exits_;
  QMap<PageLabel, int> builds_;
  // Pages moved to another parent after their build.
  ParentChanges moves_;
  bool throwOnExit_ = false;
  // Pages built in this many parts; none: whole pages.
  int pageParts_ = 0;
};

}  // namespace quorvex::test
