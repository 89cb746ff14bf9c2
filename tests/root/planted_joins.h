#pragma once
// Steps the planted-join cases share on top of the joined client: the rail's
// destinations as the user taps them, the tools destination's dot, and one
// answer of the service asked for as a user asks for it (the lines page's
// refresh button).
#include <QAbstractButton>

#include <gtest/gtest.h>

#include "joined_client.h"
#include "shell/navigation/navigation_bar.h"

namespace quorvex::test {

class PlantedJoinTest : public JoinedClientTest {
 protected:
  // The dot on the rail's tools destination.
  bool toolsDot() {
    AppShell* shell = run_.root->shell();
    if (!shell) return false;
    for (NavigationDestination* d : shell->rail()->destinations())
      if (d->label() == PageLabel::tools) return d->hasBadge();
    return false;
  }

  // The rail's destination `label` tapped, as the user goes to a page.
  bool goTo(PageLabel label) {
    AppShell* shell = run_.root->shell();
    NavigationDestination* tapped = nullptr;
    if (!waitFor([&] {
          for (NavigationDestination* d : shell->rail()->destinations())
            if (d->label() == label && d->isVisible()) tapped = d;
          return tapped != nullptr;
        })) {
      ADD_FAILURE() << "no destination " << memberName(label).toStdString() << " on the rail";
      return false;
    }
    tapped->click();
    return true;
  }

  // The lines page's refresh button tapped; true once the double has
  // answered the configuration fetch it asks for.
  bool refreshTheLines() {
    const std::string path = "/client-api/v1/subscription/clash-config";
    const std::size_t before = service_.requests(path).size();
    if (!goTo(PageLabel::proxies)) return false;
    QAbstractButton* refresh = nullptr;
    if (!waitFor([&] { return (refresh = shownChild<QAbstractButton>(run_.window.get(), "proxiesRefresh")) != nullptr; })) {
      ADD_FAILURE() << "no refresh button on the lines page";
      return false;
    }
    refresh->click();
    if (!waitFor([&] { return service_.requests(path).size() > before; })) {
      ADD_FAILURE() << "the refresh asked the service nothing";
      return false;
    }
    return true;
  }
};

}  // namespace quorvex::test
