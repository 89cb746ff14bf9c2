// A profile exported from the profiles page the tools row opens lands,
// byte for byte as stored, where the file chooser was pointed. The signed-in
// account's card shows no menu, so its export entry is asked by its key.
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "joined_client.h"
#include "profiles/profile_imports.h"
#include "profiles/subscription_service.h"
#include "screens/profiles/profiles_page.h"

namespace quorvex::test {
namespace {

class ProfileExportJoinTest : public JoinedClientTest {};

TEST_F(ProfileExportJoinTest, TheProfilesPagesExportWritesTheStoredFileWhereTheChooserPoints) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  const std::optional<qint64> managed = context().service<SubscriptionService>().profileId();
  ASSERT_TRUE(managed);
  const std::optional<QByteArray> stored = waitRethrow(exportProfileBytes(*managed));
  ASSERT_TRUE(stored && !stored->isEmpty());

  ASSERT_NE(tapToolsRow("tools-profiles"), nullptr);
  ProfilesPage* page = nullptr;
  ASSERT_TRUE(waitFor([&] {
    page = shownChild<ProfilesPage>(run_.window.get());
    return page && !page->cards().isEmpty();
  }));
  page->runCardAction(*managed, QStringLiteral("more/exportFile"));
  // No desktop portal here: the client's own dialog asks.
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
    return dialog != nullptr;
  }));
  const QString target = home_.root() + QStringLiteral("/exported.yaml");
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(target);
  QMetaObject::invokeMethod(dialog, "done", Q_ARG(int, QDialog::Accepted));
  auto written = [&] {
    QFile file(target);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  EXPECT_TRUE(waitFor([&] { return written() == *stored; })) << written().size() << " bytes written";
}

}  // namespace
}  // namespace quorvex::test
