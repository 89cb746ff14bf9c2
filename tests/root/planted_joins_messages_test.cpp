// The messages' revision as every answer carries it: once an answer names
// a newer revision than the one the client holds, the client reads the
// messages again, and the tools page's message row counts the new one.
#include <QDateTime>
#include <QLabel>

#include <gtest/gtest.h>

#include "planted_joins.h"
#include "screens/settings/tools_page.h"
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
  // The double's welcome message and a second one, under revision 2.
  static std::string twoMessages() {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    auto message = [now](int id, const char* title) {
      return DevService::json{{"id", id},          {"title", title},          {"content", "内容"},
                              {"level", "promo"},  {"is_pinned", false},      {"is_force_popup", false},
                              {"action_url", ""},  {"action_label", ""},      {"effective_from", 0},
                              {"expire_at", 0},    {"created_at", now - id}};
    };
    return DevService::json{{"code", 0},
                            {"message", "ok"},
                            {"data", {message(1, "欢迎使用 Quorvex"), message(2, "新的线路已上线")}},
                            {"meta", {{"server_time", now}, {"app_messages_revision", 2}}}}
        .dump();
  }
};

TEST_F(MessagesRevisionJoinTest, ANewerRevisionInAnAnswerBringsTheNewMessageToTheToolsRow) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_TRUE(goTo(PageLabel::tools));
  ASSERT_TRUE(waitFor([&] { return messageRowBadge() == QStringLiteral("1"); })) << messageRowBadge().toStdString();

  // The service publishes a second message: its list and, on every
  // answer from now on, the revision that says so.
  service_.control("POST", "/__control/answer",
                   {{"path", "/client-api/v1/system/messages"}, {"kind", "text"}, {"text", twoMessages()}});
  service_.control("POST", "/__control/revision", {{"email", "demo@quorvex.test"}, {"messages", true}});
  ASSERT_TRUE(refreshTheLines());
  ASSERT_TRUE(goTo(PageLabel::tools));
  EXPECT_TRUE(waitFor([&] { return messageRowBadge() == QStringLiteral("2"); }))
      << "the row counts " << messageRowBadge().toStdString();
}

}  // namespace
}  // namespace quorvex::test
