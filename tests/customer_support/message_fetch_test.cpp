// The message list's fetch against the service double: what the answer
// brings, what a refusal keeps, and which action links survive the way.
#include <gtest/gtest.h>

#include "api/endpoint_service.h"
#include "api_test_support.h"
#include "support/printing.h"
#include "support/support_services.h"

namespace quorvex::test {
namespace {

// Runs one fetch of the message list per table row against the service double and compares code,
// message, titles, openable links and revision with the row. A row either lets the double answer
// by itself or plants an answer text for the messages path just before fetching. The rows share
// the signed-in session and the double's request log, which is read after the last fetch to check
// the method and token of each request.
class MessageFetchTest : public ApiDoubleTest {};

const std::string kMessagesPath = "/client-api/v1/system/messages";

TEST_F(MessageFetchTest, TheListComesOnlyWithASuccessAndTheRevisionWithEveryAnswer) {
  signIn();
  // The kept link must point at the double itself, so host and port are read from the running
  // service and not written as fixed text.
  const std::string site = "https://" + host(0).toStdString() + ":" + std::to_string(service().port()) + "/user";
  struct Case {
    const char* what;
    std::string planted;  // the double's own answer when empty
    int code;
    QString message;
    QStringList titles;
    QStringList openable;
    std::optional<qint64> revision;
  };
  const Case cases[] = {
      {"the double's own list", "", 0, "ok", {"欢迎使用 Quorvex"}, {}, 1},
      {"a foreign link is dropped, the service's kept",
       R"({"code":0,"message":"","data":[{"id":7,"title":"a","action_url":"http://evil.example/x"},)"
       R"({"id":8,"title":"b","action_url":")" + site + R"("}],"meta":{"app_messages_revision":5}})",
       0,
       {},
       {"a", "b"},
       {QString::fromStdString(site)},
       5},
      {"a refusal keeps its code, its message and its revision, not its list",
       R"({"code":5003,"message":"维护中","data":[{"id":9,"title":"c"}],"meta":{"app_messages_revision":6}})",
       5003,
       "维护中",
       {},
       {},
       6},
      {"an answer without meta names no revision", R"({"code":0,"message":"","data":[{"id":3,"title":"d"}]})", 0, {},
       {"d"}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The row without a planted text stands first, so no answer planted by an earlier row can
    // reach it.
    if (!c.planted.empty())
      service().control("POST", "/__control/answer", {{"path", kMessagesPath}, {"kind", "text"}, {"text", c.planted}});
    const AppMessageFetch fetched = waitRethrow(fetchAppMessages(&api(), &context().service<EndpointService>()));
    EXPECT_EQ(fetched.code, c.code) << c.what;
    EXPECT_EQ(fetched.message, c.message) << c.what;
    QStringList titles, openable;
    for (const AppMessage& m : fetched.messages) {
      titles << m.title;
      // Titles are gathered for every message but links only where the action may be opened. In
      // the second row this gives titles a and b with one link, so dropping a link must not drop
      // its message.
      if (hasOpenableAction(m)) openable << m.actionUrl;
    }
    EXPECT_EQ(titles, c.titles) << c.what;
    EXPECT_EQ(openable, c.openable) << c.what;
    // Optionals are compared here, so an answer without meta must give no value; a revision of 0
    // would fail.
    EXPECT_EQ(fetched.revision, c.revision) << c.what;
  }
  // Each fetch asked the service once, with the session's token.
  const auto asked = service().requests(kMessagesPath);
  // Four rows must leave four requests. The row refused with 5003 is included, so a repeated
  // request after a refusal would show here.
  ASSERT_EQ(asked.size(), std::size(cases));
  for (const auto& request : asked) {
    EXPECT_EQ(request["method"], "GET");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. A missing header reads as an empty string and fails it.
    EXPECT_EQ(request["headers"].value("authorization", "").rfind("Bearer ", 0), 0u);
  }
}

}  // namespace
}  // namespace quorvex::test
