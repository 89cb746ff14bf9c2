// A table read ahead on a worker before the context exists: the load that
// takes it ends exactly where a plain load ends, and a read that failed or
// read another table changes nothing.
#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <stdexcept>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"

namespace quorvex {
namespace {

struct Loaded {
  QString name;
  QString confirm;
  bool operator==(const Loaded&) const = default;
};

Loaded loadIn(const AppLocale& locale, bool readAhead) {
  // Started before the context, as the process does.
  std::optional<QFuture<MessageCatalog>> ahead;
  if (readAhead) ahead = readMessageCatalogAhead(locale);
  AppContext context;
  loadMessageCatalog(locale, std::move(ahead));
  return {currentLocaleName(), localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm"))};
}

TEST(MessageReadAhead, TheLoadEndsWhereAPlainLoadEnds) {
  const AppLocale locales[] = {
      {"en", std::nullopt, QString("US")}, {"zh", std::nullopt, QString("CN")},
      {"ja", std::nullopt, QString("JP")}, {"ru", std::nullopt, std::nullopt},
      {"zh", QString("Hans"), QString("CN")},  // no table of its own
      {"de", std::nullopt, QString("DE")},     // a language not offered
  };
  for (const AppLocale& locale : locales) {
    const Loaded plain = loadIn(locale, false);
    const Loaded ahead = loadIn(locale, true);
    EXPECT_EQ(ahead, plain) << locale.name().toStdString() << ": " << ahead.confirm.toStdString() << " vs "
                            << plain.confirm.toStdString();
  }
  EXPECT_EQ(loadIn({"ja", std::nullopt, QString("JP")}, true).confirm, "確認");
}

TEST(MessageReadAhead, AFailedOrForeignReadIsReadAgainAsEver) {
  const AppLocale japanese{"ja", std::nullopt, QString("JP")};
  {
    AppContext context;
    QFuture<MessageCatalog> failed =
        QtConcurrent::run([]() -> MessageCatalog { throw std::runtime_error("unreadable"); });
    loadMessageCatalog(japanese, failed);
    EXPECT_EQ(localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm")), "確認");
  }
  {
    AppContext context;
    loadMessageCatalog(japanese, readMessageCatalogAhead({"ru", std::nullopt, std::nullopt}));
    EXPECT_EQ(currentLocaleName(), "ja_JP");
    EXPECT_EQ(localizedMessage(QStringLiteral("Confirm"), QStringLiteral("confirm")), "確認");
  }
}

}  // namespace
}  // namespace quorvex
