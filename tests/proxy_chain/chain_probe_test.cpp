/*
 * Runs the chain probe against a delay test whose answers the tests hold back and a clock they
 * move by hand, so no network or real waiting is involved. Each address the probe asks about is
 * recorded and its call parks on a fresh completer; a test then advances the clock or completes
 * that answer, and the probe goes on to the next address or ends. The final message is compared
 * word for word, in Chinese by default and in English after another catalog is loaded.
 */
#include <gtest/gtest.h>

#include "config_build/chain_injection.h"
#include "foundation/async/shared_task.h"
#include "l10n/localized_message.h"
#include "proxy_chain/chain_probe.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

class ChainProbeTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    test::TempHomeTest::SetUp();
    loadMessageCatalog({QStringLiteral("zh_CN"), std::nullopt, std::nullopt});
  }
  test::FakeClock& clock_ = test::FakeClock::install();
  QStringList asked_;
  // Grows in step with asked_: answers_[i] settles the call for asked_[i], so the two must be
  // cleared together.
  std::vector<Completer<std::optional<int>>> answers_;

  ChainDelayTest delayTest() {
    return [this](QString proxy, QString url) -> QCoro::Task<std::optional<int>> {
      EXPECT_EQ(proxy, QString::fromUtf8(kExitNodeName));
      asked_ << url;
      answers_.emplace_back();
      // The shared task is a local of the coroutine, so a later emplace_back may move the
      // completers while this call is still suspended.
      SharedTask<std::optional<int>> answer = answers_.back().task();
      co_return co_await answer;
    };
  }

  static ChainProbeSettings settings() {
    ChainProbeSettings s;
    s.addresses = {QStringLiteral("https://check.test/generate_204"), QStringLiteral("https://portal.test/")};
    s.ipInfoHost = QStringLiteral("ip.test");
    return s;
  }
};

TEST_F(ChainProbeTest, ADeadExitGivesUpTwelveSecondsPerAddressAndNamesBothHosts) {
  test::LogCapture log;
  auto probing = probeChain(delayTest(), settings());
  ASSERT_EQ(asked_.size(), 1);
  // 11999 ms must leave the first address pending and one more must end it. The second address
  // then gets a full 12000 ms of its own.
  clock_.advance(std::chrono::milliseconds(11999));
  EXPECT_EQ(asked_.size(), 1) << "gave up before 12 s";
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(asked_.size(), 2);
  clock_.advance(std::chrono::milliseconds(12000));
  const ChainProbeResult r = QCoro::waitFor(std::move(probing));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, u8("链路探测失败：check.test：超时；portal.test：超时"));
  EXPECT_TRUE(log.contains(u8("[proxy-chain] 链路探测失败 url=https://check.test/generate_204")));
}

TEST_F(ChainProbeTest, TheFirstPositiveDelayEndsTheProbe) {
  struct Case {
    std::optional<int> first;
    int asked;
    bool ok;
  };
  // Only a delay above zero counts as reached: 42 stops after one address, while no answer and 0
  // both lead on to the second.
  for (const Case& c : std::vector<Case>{{42, 1, true}, {std::nullopt, 2, false}, {0, 2, false}}) {
    SCOPED_TRACE(c.first.value_or(-1));
    asked_.clear();
    answers_.clear();
    auto probing = probeChain(delayTest(), settings());
    answers_[0].complete(c.first);
    // answers_[1] exists only after the probe has asked for the second address, so wait for that
    // before completing it.
    ASSERT_TRUE(test::eventually([&] { return int(asked_.size()) == c.asked; }));
    if (c.asked == 2) answers_[1].complete(std::nullopt);
    const ChainProbeResult r = QCoro::waitFor(std::move(probing));
    EXPECT_EQ(r.ok, c.ok);
    if (c.ok)
      EXPECT_EQ(r.message, u8("链路连通：https://check.test/generate_204（42ms）。如需确认出口 IP：在「线路」页选择「🏠 自定义出口」，再用浏览器访问 ip.test，看到的就是网页访问使用的出口 IP。"));
    else
      EXPECT_EQ(r.message, u8("链路探测失败：check.test：超时；portal.test：超时"));
  }
}

// The English interface gets the result in English.
TEST_F(ChainProbeTest, TheResultSpeaksTheInterfacesLanguage) {
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  auto probing = probeChain(delayTest(), settings());
  answers_[0].complete(7);
  const ChainProbeResult r = QCoro::waitFor(std::move(probing));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.message, u8("The chain is reachable: https://check.test/generate_204 (7 ms). To check the exit IP, pick "
                          "\"🏠 自定义出口\" on the Proxies page and open ip.test in a browser: what it shows is the "
                          "exit IP web traffic uses."));
  auto failing = probeChain(delayTest(), settings());
  // answers_ still holds the finished probe's completer at index 0, so this probe's two calls are
  // 1 and 2.
  answers_[1].complete(std::nullopt);
  ASSERT_TRUE(test::eventually([&] { return answers_.size() == 3; }));
  answers_[2].complete(std::nullopt);
  EXPECT_EQ(QCoro::waitFor(std::move(failing)).message,
            u8("The chain probe failed: check.test: timed out; portal.test: timed out"));
}

}  // namespace
}  // namespace quorvex
