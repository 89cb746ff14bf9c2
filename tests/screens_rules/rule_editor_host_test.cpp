// The raw rule editor's dialog follows its stored rule: the same rule keeps
// the user's unsaved edits, a rewritten one starts the editor over.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "screens/rules/rule_editor_dialog.h"
#include "support/dialog_probe.h"
#include "support/eventually.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Opens the raw rule editor in a real dialog and plays the part of the rule's source, pushing new
// values through the callback the dialog hands to its subscriber. Comparing the editor pointer and
// the field texts after a push shows whether the view was kept or replaced. Closing the dialog
// then has to complete the returned result and drop the subscription handle.
class RuleEditorHostTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override { installScreen(home.context(), "en", true); }
  void TearDown() override {
    for (DialogRoute* route : DialogRoute::openRoutes(window.get())) route->close(std::nullopt);
    // Waits for the route list to empty, so that the screen is not uninstalled under a dialog that
    // is still closing.
    eventually([&] { return DialogRoute::openRoutes(window.get()).isEmpty(); });
    uninstallScreen(home.context());
  }
  LocalRuleDialogHost* host() {
    DialogRoute* route = topDialog(window.get());
    return route ? route->findChild<LocalRuleDialogHost*>() : nullptr;
  }
  TempHome home;
};

TEST_F(RuleEditorHostTest, TheSameRuleKeepsTheEditsAndAnotherStartsOver) {
  const Rule stored{1, QStringLiteral("DOMAIN,a.example,DIRECT")};
  std::function<void(Rule)> feed;
  bool released = false;
  auto shown = showRuleEditor(window.get(), stored, [&](std::function<void(Rule)> changed) {
    feed = changed;
    // The handle holds no object: a shared_ptr runs its deleter even for a null pointer, so
    // released turns true when the last copy goes.
    return std::shared_ptr<void>(nullptr, [&released](void*) { released = true; });
  });
  ASSERT_TRUE(eventually([&] { return host() != nullptr; }));
  ASSERT_TRUE(feed);
  RuleEditorView* editor = host()->editor();
  editor->payload()->setText(QStringLiteral("b.example"));

  feed(stored);
  EXPECT_EQ(host()->editor(), editor);
  EXPECT_EQ(editor->payload()->text(), "b.example") << "unsaved edit kept";

  // The id is still 1 and only the line differs, so the content decides. The editor is fetched
  // from the host again because the earlier pointer may no longer be valid.
  feed(Rule{1, QStringLiteral("DOMAIN-SUFFIX,c.example,REJECT")});
  ASSERT_NE(host()->editor(), nullptr);
  EXPECT_EQ(host()->editor()->payload()->text(), "c.example");
  EXPECT_EQ(host()->editor()->typeBox()->currentText(), "DOMAIN-SUFFIX");
  EXPECT_EQ(host()->editor()->target()->text(), "REJECT");

  // A stored line the editor cannot write back turns it read-only.
  feed(Rule{1, QStringLiteral("DOMAIN, a.example,DIRECT")});
  EXPECT_TRUE(host()->editor()->readOnly());

  topDialog(window.get())->close(std::nullopt);
  EXPECT_EQ(waitRethrow(std::move(shown)), std::nullopt);
  EXPECT_TRUE(released) << "the subscription ends with the dialog";
}

}  // namespace
}  // namespace quorvex::test
