#include "platform/app_link_source.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace quorvex {
namespace {

TEST(AppLinkSource, TheCommandLineLinksAreTheSchemeArgumentsOnly) {
  const QList<QUrl> links = appLinksFromArguments(
      {QStringLiteral("/usr/bin/Quorvex"), QStringLiteral("--silent"), QStringLiteral("/tmp/a.yaml"),
       QStringLiteral("file:///tmp/b.yaml"), QStringLiteral("quorvex://install-config?url=x"),
       QStringLiteral("not a :// link")});
  EXPECT_EQ(links, QList<QUrl>{QUrl(QStringLiteral("quorvex://install-config?url=x"))});
  // The program's own path never counts, whatever it looks like.
  EXPECT_TRUE(appLinksFromArguments({QStringLiteral("quorvex://install-config?url=x")}).isEmpty());
}

TEST(AppLinkSource, KeepsAFewLinksForTheNextListenerAndForgetsAnEndedOne) {
  AppLinkSource source;
  for (int i = 0; i < 20; ++i) source.deliver(QUrl(QStringLiteral("quorvex://l/%1").arg(i)));
  EXPECT_EQ(source.keptCount(), 8);  // a page firing links cannot pile them up

  QList<QUrl> first;
  const int subscription = source.subscribe([&first](const QUrl& link) { first << link; });
  QCoreApplication::processEvents();
  ASSERT_EQ(first.size(), 8);
  EXPECT_EQ(first.front(), QUrl(QStringLiteral("quorvex://l/0")));
  EXPECT_EQ(source.keptCount(), 0);

  // A newer listener replaces it; ending the old subscription then is a no-op.
  QList<QUrl> second;
  source.subscribe([&second](const QUrl& link) { second << link; });
  source.unsubscribe(subscription);
  source.deliver(QUrl(QStringLiteral("quorvex://after")));
  EXPECT_EQ(first.size(), 8);
  EXPECT_EQ(second, QList<QUrl>{QUrl(QStringLiteral("quorvex://after"))});
}

}  // namespace
}  // namespace quorvex
