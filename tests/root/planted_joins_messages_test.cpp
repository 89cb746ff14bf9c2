// The messages' revision as every answer carries it: once an answer names
// a newer revision than the one the client holds, the client reads the
// messages again; the tools page's message row counts the new one, and a
// new forced one pops up over the window long after the start's pop-ups.
#include <QDateTime>
#include <QLabel>

#include <gtest/gtest.h>

#include "planted_joins.h"
#include "platform/preferences_store.h"
#include "support/dialog_probe.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/rows/list_item.h"

namespace quorvex::test {
namespace {

class MessagesRevisionJoinTest : public PlantedJoinTest {
 protected:
  // The unread count on the tools page's message row, as the user sees it.
  QString messageRowBadge() {
    auto* row = shownChild<ListItem>(run_.window.get(), "tools-messages");
    auto* mark = row ? row->findChild<QLabel*>("unreadBadge") : nullptr;
    return mark && mark->isVisibleTo(row) ? mark->text() : QString();
  }
  // The service publishes the double's welcome message and a second one:
  // its list, and on every answer from now on the revision that says so.
  void publishASecondMessage(bool forced) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    auto message = [now](int id, const char* title, bool popup) {
      return DevService::json{{"id", id},          {"title", title},          {"content", "内容"},
                              {"level", "promo"},  {"is_pinned", false},      {"is_force_popup", popup},
                              {"action_url", ""},  {"action_label", ""},      {"effective_from", 0},
                              {"expire_at", 0},    {"created_at", now - id}};
    };
    const std::string text = DevService::json{{"code", 0},
                                              {"message", "ok"},
                                              {"data", {message(1, "欢迎使用 Quorvex", false), message(2, "新的线路已上线", forced)}},
                                              {"meta", {{"server_time", now}, {"app_messages_revision", 2}}}}
                                 .dump();
    service_.control("POST", "/__control/answer",
                     {{"path", "/client-api/v1/system/messages"}, {"kind", "text"}, {"text", text}});
    service_.control("POST", "/__control/revision", {{"email", "demo@quorvex.test"}, {"messages", true}});
  }
  QString popupTitle() {
    DialogRoute* route = topDialog(run_.window.get());
    QLabel* title = route ? route->findChild<QLabel*>("messagePopupTitle") : nullptr;
    return title ? title->text() : QString();
  }
};

TEST_F(MessagesRevisionJoinTest, ANewerRevisionInAnAnswerBringsTheNewMessageToTheToolsRow) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_TRUE(goTo(PageLabel::tools));
  ASSERT_TRUE(waitFor([&] { return messageRowBadge() == QStringLiteral("1"); })) << messageRowBadge().toStdString();

  publishASecondMessage(false);
  ASSERT_TRUE(refreshTheLines());
  ASSERT_TRUE(goTo(PageLabel::tools));
  EXPECT_TRUE(waitFor([&] { return messageRowBadge() == QStringLiteral("2"); }))
      << "the row counts " << messageRowBadge().toStdString();
}

TEST_F(MessagesRevisionJoinTest, AForcedMessagePublishedDuringTheSessionPopsUpOverTheWindow) {
  // The tour was seen: the start's pop-ups come right after sign-in.
  waitRethrow(context().service<PreferencesStore>().setInt(QStringLiteral("client_onboarding_version"), 1));
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_TRUE(goTo(PageLabel::tools));
  ASSERT_TRUE(waitFor([&] { return messageRowBadge() == QStringLiteral("1"); })) << "the start's messages were read";
  EXPECT_TRUE(popupTitle().isEmpty()) << "nothing forced at the start";

  publishASecondMessage(true);
  ASSERT_TRUE(refreshTheLines());
  EXPECT_TRUE(waitFor([&] { return popupTitle() == QStringLiteral("新的线路已上线"); })) << popupTitle().toStdString();
}

}  // namespace
}  // namespace quorvex::test
