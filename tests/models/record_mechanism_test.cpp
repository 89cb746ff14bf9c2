// The field options that the settings records rely on, shown on small
// records of the same shape.
#include <gtest/gtest.h>

#include "foundation/json/record.h"
#include "support/printing.h"

namespace quorvex {
namespace {

// A backup account: the password never goes into the JSON or the text form.
struct Account {
  QString uri;
  QString user;
  QString password;
  QString fileName = QStringLiteral("backup.zip");

  QV_RECORD(Account, QV_FIELD(uri, "uri", rec::required), QV_FIELD(user, "user", rec::required),
            QV_FIELD(password, "password", rec::noWrite, rec::textMask("***")),
            QV_FIELD(fileName, "fileName"))
};

struct Scale {
  bool enable = false;
  double scale = 1.0;
  QV_RECORD(Scale, QV_FIELD(enable, "enable"), QV_FIELD(scale, "scale"))
};

// A theme: the default record has a colour, a read one without the key has none.
struct Theme {
  std::optional<qint64> primaryColor = 0xFFD8C0C3;
  Scale textScale;
  QV_RECORD(Theme, QV_FIELD(primaryColor, "primaryColor", rec::missingAs(std::nullopt)),
            QV_FIELD(textScale, "textScale"))
};

struct Settings {
  std::optional<qint64> currentProfileId;
  std::optional<Account> davProps;
  Theme themeProps;
  std::optional<QString> note;

  QV_RECORD(Settings, QV_FIELD(currentProfileId, "currentProfileId"),
            QV_FIELD(davProps, "davProps"),
            QV_FIELD(themeProps, "themeProps", rec::codec<rec::GuardedCodec<Theme>>),
            QV_FIELD(note, "note", rec::omitNull))

  static void afterRead(Settings& s, const Json& object) {
    // A finishing step sees the object read.
    if (s.davProps && !object["davProps"].contains("password")) s.davProps->password = "from-store";
  }
};

TEST(RecordMechanismTest, SettingsShapes) {
  const Settings read = Settings::fromJson(Json::parse(
      R"({"currentProfileId":3.9,"davProps":{"uri":"https://dav","user":"me"},"themeProps":{"textScale":{"scale":2}}})"));
  EXPECT_EQ(read.currentProfileId, 3);
  ASSERT_TRUE(read.davProps.has_value());
  EXPECT_EQ(read.davProps->fileName, "backup.zip");
  EXPECT_EQ(read.davProps->password, "from-store");
  EXPECT_EQ(read.themeProps.primaryColor,
            std::nullopt);  // missing key: none, not the default colour
  EXPECT_EQ(read.themeProps.textScale.scale, 2.0);
  EXPECT_EQ(Theme{}.primaryColor, 0xFFD8C0C3);

  Settings withSecret = read;
  withSecret.davProps->password = "hunter2";
  const std::string written = withSecret.toJson().dump();
  EXPECT_EQ(
      written,
      R"({"currentProfileId":3,"davProps":{"uri":"https://dav","user":"me","fileName":"backup.zip"},)"
      R"("themeProps":{"primaryColor":null,"textScale":{"enable":false,"scale":2.0}}})");
  EXPECT_EQ(withSecret.davProps->toText(),
            "Account(uri: https://dav, user: me, password: ***, fileName: backup.zip)");

  // A theme that fails inside gives the default theme; one that is no object fails the read.
  EXPECT_EQ(Settings::fromJson(Json::parse(R"({"themeProps":{"primaryColor":"red"}})")).themeProps,
            Theme{});
  EXPECT_THROW(Settings::fromJson(Json::parse(R"({"themeProps":7})")), JsonReadError);
  EXPECT_THROW(Settings::fromJson(Json::parse(R"({"davProps":{"uri":"https://dav"}})")),
               JsonReadError);
  EXPECT_EQ(Settings::fromJson(Json::parse(R"({"note":"n"})")).toJson()["note"], "n");
  EXPECT_THROW(Settings::fromJson(Json::parse("[]")), JsonReadError);
}

}  // namespace
}  // namespace quorvex
