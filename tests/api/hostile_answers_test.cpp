// Answers a hostile service may send: nesting deep enough to exhaust the
// stack, bodies far larger than any real answer (with and without a
// declared length). Each ends in a clear failure; none takes the client
// down or is read whole.
#include "api_test_support.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using DevJson = DevService::json;

class HostileAnswers : public ApiDoubleTest {
 protected:
  void SetUp() override {
    ApiDoubleTest::SetUp();
    api().setWorkingDomain(host(0));
  }
  void craft(const std::string& path, DevJson answer) {
    answer["path"] = path;
    service().control("POST", "/__control/answer", answer);
  }
  ApiEnvelope getUnsigned(const QString& path) { return waitRethrow(api().get(path, {}, false)); }
};

const char* kConfigPath = "/client-api/v1/system/app-config";

TEST_F(HostileAnswers, NestingPastTheLimitIsAFormatErrorNotACrash) {
  struct Case {
    long long depth;  // levels inside "data", which is itself one level down
    bool accepted;
  };
  // Small ones decode on the interface thread, the deepest on a worker.
  for (const Case& c : {Case{kMaxJsonDepth - 1, true}, Case{kMaxJsonDepth, false},
                        Case{100'000, false}}) {
    SCOPED_TRACE(c.depth);
    LogCapture logs;
    craft(kConfigPath, {{"kind", "deep"}, {"depth", c.depth}});
    const ApiEnvelope env = getUnsigned(kConfigPath);
    if (c.accepted) {
      EXPECT_EQ(env.code, 0) << env.message.toStdString();
      EXPECT_TRUE(env.data.is_array());
    } else {
      EXPECT_NE(env.code, 0);
      EXPECT_TRUE(logs.contains("JSON nested deeper than 256 levels", LogLevel::warning));
    }
  }
}

TEST_F(HostileAnswers, AnAnswerOverItsCapIsCutOffWithAClearError) {
  struct Case {
    const char* name;
    std::string path;
    bool post;
    qint64 bytes;
    bool chunked;
    bool accepted;
  };
  const std::string login = "/client-api/v1/auth/login";
  const std::string config = "/client-api/v1/subscription/clash-config";
  const Case cases[] = {
      {"a small answer", kConfigPath, false, 100'000, false, true},
      {"declared too long", kConfigPath, false, 3 << 20, false, false},
      {"too long without a declared length", kConfigPath, false, 3 << 20, true, false},
      {"a sign-in answer too long", login, true, 3 << 20, false, false},
      // The configuration carries the profile text: its cap is larger.
      {"a large configuration", config, false, 6 << 20, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client and service each time: a refused host cools down.
    service().reset();
    TempHome home;
    ApiClient& api = clientIn(home);
    api.setWorkingDomain(host(0));
    craft(c.path, {{"kind", "padded"}, {"bytes", c.bytes}, {"chunked", c.chunked}});
    const QString path = QString::fromStdString(c.path);
    const ApiEnvelope env = c.post ? waitRethrow(api.post(path, Json::object(), {}, {}, false))
                                   : waitRethrow(api.get(path, {}, false));
    if (c.accepted) {
      EXPECT_EQ(env.code, 0) << env.message.toStdString();
      EXPECT_EQ(env.data["pad"].get<std::string>().size() + 41, size_t(c.bytes));
    } else {
      EXPECT_NE(env.code, 0);
      EXPECT_EQ(env.message, QStringLiteral("The server's answer was too large to read"));
    }
  }
}

}  // namespace
}  // namespace quorvex::test
