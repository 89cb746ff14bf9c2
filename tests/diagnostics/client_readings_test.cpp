// What the diagnosis reads of the running client: the line the node check
// measures, and its measurement landing in a real delay store and shown as
// the store holds it.
#include "diagnostics/diagnosis/client_readings.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "lines/delay_store.h"
#include "state/app_controller.h"
#include "support/controller_ports.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// The optional keeps two cases apart: std::nullopt for a group that names no current line, and an
// empty string for one that names it as empty.
Group groupOf(QString name, std::optional<QString> now, QStringList lines) {
  Group group;
  group.name = std::move(name);
  group.now = std::move(now);
  for (const QString& line : lines) {
    Proxy proxy;
    proxy.name = line;
    group.all << proxy;
  }
  return group;
}

// The second group has a usable line, x, yet G is expected in each row. Even a G without lines is
// not passed over: it gives a target with an empty proxy, and only an empty group list gives no
// target.
TEST(NodeTarget, TheFirstGroupWithTheLineItUsesOrElseItsFirstLine) {
  EXPECT_FALSE(nodeTargetOf({}).has_value());
  struct Case {
    const char* name;
    Group first;
    QString proxy;
  };
  const Case cases[] = {
      {"the line in use", groupOf("G", QString("b"), {"a", "b"}), "b"},
      {"none named: the first line", groupOf("G", std::nullopt, {"a", "b"}), "a"},
      {"an empty name: the first line", groupOf("G", QString(), {"a"}), "a"},
      {"no line at all", groupOf("G", std::nullopt, {}), ""},
  };
  for (const Case& c : cases) {
    const std::optional<NodeTarget> target = nodeTargetOf({c.first, groupOf("Other", QString("x"), {"x"})});
    ASSERT_TRUE(target) << c.name;
    EXPECT_EQ(target->group, "G") << c.name;
    EXPECT_EQ(target->proxy, c.proxy) << c.name;
  }
}

// Stands in for a measurement that completes without waiting.
QCoro::Task<std::optional<int>> measured(std::optional<int> value) { co_return value; }

class NodeDelayTest : public TempHomeTest {
 protected:
  NodeDelayTest() {
    // Member initializers run before this body, so the fake clock is already installed when the
    // controller is built on it.
    ControllerPorts ports;
    ports.clock = &clock_;
    controller_ = AppController::create(home_.context(), initialAppState(Brightness::dark, 1), Config{},
                                        standaloneControllerPorts(home_.context(), std::move(ports)));
  }
  FakeClock& clock_ = FakeClock::install(home_.context());
  std::shared_ptr<AppController> controller_;
};

TEST_F(NodeDelayTest, AMeasurementGoesIntoTheStoreAndIsShownAsTheStoreHoldsIt) {
  const QString url = QStringLiteral("http://check.example/");
  // Without a store the raw figure is the answer.
  EXPECT_EQ(waitRethrow(nodeDelayAsShown(&home_.context(), measured(120), "L", url)), std::optional<int>(120));
  DelayStore& store = home_.context().install<DelayStore>(
      std::make_unique<DelayStore>(controller_->state().delayDataSourceProvider, clock_));
  // The result is compared with the store's figure and not with 120, since the store decides what
  // is shown.
  const std::optional<int> shown = waitRethrow(nodeDelayAsShown(&home_.context(), measured(120), "L", url));
  ASSERT_TRUE(store.delayOf(url, "L").has_value()) << "the measurement was recorded";
  EXPECT_EQ(shown, store.delayOf(url, "L"));
  // A failed measurement records nothing.
  EXPECT_EQ(waitRethrow(nodeDelayAsShown(&home_.context(), measured(std::nullopt), "M", url)), std::nullopt);
  EXPECT_FALSE(store.delayOf(url, "M").has_value());
  // The store was built on the controller's provider, and controller_ is destroyed before the base
  // fixture's context. Removing the store here keeps it from outliving the controller.
  home_.context().remove<DelayStore>();
}

}  // namespace
}  // namespace quorvex::test
