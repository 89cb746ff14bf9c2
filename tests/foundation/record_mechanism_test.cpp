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

  // uri and user must be present or the read fails; a missing fileName keeps its initial value.
  // The password can be read, but it is left out of the JSON and shown as *** in the text form.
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
  // The initial value applies to a theme made in code. missingAs gives another value when a record
  // is read without the key, so "never set" stays distinct from the default colour.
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

  // A null optional is normally written as null; omitNull drops the key instead, so note vanishes
  // from the output while primaryColor appears as null. GuardedCodec turns a failure inside the
  // theme into a default theme, but still refuses a value that is not an object.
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
  // The input leaves out the password, fileName and primaryColor to show three ways of filling a
  // gap: the finishing step, the initial value and missingAs. 3.9 read into an integer loses its
  // fraction and gives 3.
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

  // The password is set before writing, so its absence from the JSON comes from noWrite and not
  // from an empty field.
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
  // davProps is optional as a whole, but once present it must be complete: the missing user fails
  // the entire read.
  EXPECT_THROW(Settings::fromJson(Json::parse(R"({"davProps":{"uri":"https://dav"}})")),
               JsonReadError);
  EXPECT_EQ(Settings::fromJson(Json::parse(R"({"note":"n"})")).toJson()["note"], "n");
  EXPECT_THROW(Settings::fromJson(Json::parse("[]")), JsonReadError);
}

// The member names are also the texts read from JSON; a later test expects the error message to
// list them as "light, dark".
QV_ENUM(Shade, light, dark);

// Tolerant fields: a value that cannot be read gives way to the default.
struct Panel {
  bool visible = true;
  Shade shade = Shade::dark;
  qint64 width = 320;
  std::optional<qint64> height = 10;
  QString title;

  // title is the only strict field, so a bad title fails the panel where the other fields would
  // give way. height starts as 10 but reads as none when its key is missing or its value
  // unreadable, which tells a read panel from a fresh one.
  QV_RECORD(Panel, QV_FIELD(visible, "visible", rec::tolerant),
            QV_FIELD(shade, "shade", rec::tolerant), QV_FIELD(width, "width", rec::tolerant),
            QV_FIELD(height, "height", rec::tolerant, rec::missingAs(std::nullopt)),
            QV_FIELD(title, "title"))
};

struct Layout {
  // side is tolerant as a whole, so a strict failure inside it stops there. panels is strict, so a
  // failure inside one of its elements reaches the caller.
  Panel side;
  QList<Panel> panels;
  QV_RECORD(Layout, QV_FIELD(side, "side", rec::tolerant), QV_FIELD(panels, "panels"))
};

// Makes expected panels short to write; the fields are given in declaration order, as the
// aggregate needs.
Panel panel(bool visible, Shade shade, qint64 width, std::optional<qint64> height,
            const char* title = "") {
  return Panel{visible, shade, width, height, QString::fromUtf8(title)};
}

TEST(RecordMechanismTest, TolerantFieldsReadAsTheDefaultAndAreNoted) {
  struct Case {
    const char* name;
    const char* json;
    Layout expected;
    QStringList noted;
  };
  // A panel that was never read keeps height 10. Cases that expect it show that the whole record
  // was replaced, not read field by field.
  const Panel fresh;
  // The noted paths are checked as well as the values. For a side with a bad visible and a title
  // of 5, the title drops the whole panel, so the note for side.visible goes too and only
  // side.title remains. A bad value in the second list element is noted under panels[1], and the
  // first element reads normally.
  const Case cases[] = {
      {"values of the right kind",
       R"({"side":{"visible":false,"shade":"light","width":5,"height":6,"title":"t"},"panels":[]})",
       {panel(false, Shade::light, 5, 6, "t"), {}},
       {}},
      {"wrong kind of truth value",
       R"({"side":{"visible":"yes","shade":"light"}})",
       {panel(true, Shade::light, 320, std::nullopt), {}},
       {"side.visible"}},
      {"enumeration text that is no member",
       R"({"side":{"shade":"dim","width":1}})",
       {panel(true, Shade::dark, 1, std::nullopt), {}},
       {"side.shade"}},
      {"a missingAs value stands in for a wrong kind too",
       R"({"side":{"height":"tall"}})",
       {panel(true, Shade::dark, 320, std::nullopt), {}},
       {"side.height"}},
      {"inside a list element",
       R"({"panels":[{"width":2},{"width":"wide","visible":[]}]})",
       {fresh,
        {panel(true, Shade::dark, 2, std::nullopt), panel(true, Shade::dark, 320, std::nullopt)}},
       {"panels[1].visible", "panels[1].width"}},
      {"a strict failure inside a tolerant record drops the record and its notes",
       R"({"side":{"visible":"yes","title":5}})",
       {fresh, {}},
       {"side.title"}},
      {"a tolerant record that is no object", R"({"side":7})", {fresh, {}}, {"side"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json object = Json::parse(c.json);
    // The reader adds to this list, so it is made anew for every case.
    QList<JsonReadError> tolerated;
    const Layout noting = rec::readRecordNoting<Layout>(object, tolerated);
    EXPECT_EQ(noting, c.expected);
    QStringList paths;
    for (const JsonReadError& e : tolerated) paths.append(e.path());
    EXPECT_EQ(paths, c.noted);
    // A plain read tolerates alike, it only keeps no notes.
    EXPECT_EQ(Layout::fromJson(object), c.expected);
  }
}

TEST(RecordMechanismTest, NotedValuesKeepTheReason) {
  QList<JsonReadError> tolerated;
  // The panel itself is of no interest here; only the note about the shade is checked.
  rec::readRecordNoting<Panel>(Json::parse(R"({"shade":"dim"})"), tolerated);
  ASSERT_EQ(tolerated.size(), 1);
  EXPECT_TRUE(tolerated[0].message().contains("is not one of the supported values: light, dark"))
      << tolerated[0].message().toStdString();
}

TEST(RecordMechanismTest, AFailedNotingReadAddsNoNotes) {
  // The list starts with an entry so that the test can tell "nothing added" from "list cleared".
  // The read first tolerates side.visible, then fails on the list element's title, and the note
  // gathered on the way must not show up.
  QList<JsonReadError> tolerated{JsonReadError("earlier", "kept")};
  // The list is not tolerant: its element's strict title fails the whole read.
  EXPECT_THROW(rec::readRecordNoting<Layout>(
                   Json::parse(R"({"side":{"visible":1},"panels":[{"title":5}]})"), tolerated),
               JsonReadError);
  ASSERT_EQ(tolerated.size(), 1);
  EXPECT_EQ(tolerated[0].path(), "earlier");
  // A plain read after it notes nothing anywhere.
  EXPECT_EQ(Panel::fromJson(Json::parse(R"({"visible":1})")).visible, true);
  // The plain read has just tolerated a bad visible, yet the list from the earlier call stays
  // untouched.
  EXPECT_EQ(tolerated.size(), 1);
}

// A stored bookmark is of no use without its id and a non-blank address;
// its save time defaults to the moment of reading.
struct Bookmark {
  qint64 id = 0;
  QString url;
  qint64 visits = 0;
  qint64 savedAt = 0;
  std::optional<QString> note;

  // An essential field that is missing, null or unreadable makes the record of no use, which a
  // usable read reports as no record; a plain read fails on it instead.
  QV_RECORD(Bookmark, QV_FIELD(id, "id", rec::essential), QV_FIELD(url, "url"),
            QV_FIELD(visits, "visits", rec::tolerant), QV_FIELD(savedAt, "savedAt", rec::tolerant),
            QV_FIELD(note, "note", rec::omitNull))

  static bool afterRead(Bookmark& b, const Json&) {
    // The address is trimmed before the test, so one made of blanks counts as empty. Returning
    // false marks the record as of no use; Settings has a finishing step that returns nothing and
    // cannot refuse.
    b.url = b.url.trimmed();
    return !b.url.isEmpty();
  }
};

TEST(RecordMechanismTest, UsableReadsDropWhatIsOfNoUse) {
  const char* const none = "none";
  const char* const fails = "fails";
  struct Case {
    const char* name;
    const char* json;
    const char* usable;  // the usable read written back, none, or fails
    const char* plain;   // the plain read's failing path, or "" when it reads
  };
  // Being of no use and failing are kept apart. {"url":5} lacks its id, which alone would give
  // "none", but the strict url is still checked and makes the usable read fail. The plain read
  // stops at the id first, so its path is "id" and not "url".
  const Case cases[] = {
      {"every field", R"({"id":4,"url":" u ","visits":2,"savedAt":3,"note":"n"})",
       R"({"id":4,"url":"u","visits":2,"savedAt":3,"note":"n"})", ""},
      {"the start value stands for a missing key", R"({"id":4,"url":"u"})",
       R"({"id":4,"url":"u","visits":0,"savedAt":99})", ""},
      {"and for a tolerated one", R"({"id":4,"url":"u","savedAt":"soon","visits":"many"})",
       R"({"id":4,"url":"u","visits":0,"savedAt":99})", ""},
      {"an essential key missing", R"({"url":"u"})", none, "id"},
      {"an essential key null", R"({"id":null,"url":"u"})", none, "id"},
      {"an essential value unreadable", R"({"id":"four","url":"u"})", none, "id"},
      {"the finishing step finds it of no use", R"({"id":4,"url":"  "})", none, "()"},
      {"a strict field fails an unusable record too", R"({"url":5})", fails, "id"},
      {"and a usable one", R"({"id":4,"url":"u","note":7})", fails, "note"},
      {"no map", "[4]", fails, "()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json object = Json::parse(c.json);
    Bookmark start;
    // The caller's start record supplies the values for missing or tolerated fields. 99 differs
    // from the member's own 0, so a savedAt of 99 in the output must have come from here.
    start.savedAt = 99;
    std::string usable;
    try {
      // An empty result means a record of no use; an exception means a strict failure. The two
      // outcomes are mapped to different words for the table.
      const auto read = rec::readUsableRecord<Bookmark>(object, start);
      usable = read ? read->toJson().dump() : none;
    } catch (const JsonReadError&) {
      usable = fails;
    }
    EXPECT_EQ(usable, c.usable);
    QString plainFailure;
    try {
      Bookmark::fromJson(object);
    } catch (const JsonReadError& e) {
      // An empty path means that the record as a whole was refused, not one of its fields; "()"
      // keeps that apart from "", which stands for a read that succeeded.
      plainFailure = e.path().isEmpty() ? QStringLiteral("()") : e.path();
    }
    EXPECT_EQ(plainFailure, c.plain);
  }
}

struct Shelf {
  std::optional<Bookmark> pinned;
  QList<Bookmark> all;
  // UsableCodec turns a bookmark of no use into an absent one, and tolerant does the same for one
  // that fails outright, such as a plain string or a note of 7. The list all has neither option,
  // so an unusable element there fails the shelf.
  QV_RECORD(Shelf, QV_FIELD(pinned, "pinned", rec::tolerant, rec::codec<rec::UsableCodec<Bookmark>>),
            QV_FIELD(all, "all"))
};

TEST(RecordMechanismTest, ANestedRecordOfNoUseReadsAsAbsent) {
  const std::pair<const char*, std::optional<qint64>> cases[] = {
      {R"({"pinned":{"id":2,"url":"u"}})", 2},
      {R"({"pinned":{"url":"u"}})", std::nullopt},
      {R"({"pinned":{"id":2,"url":""}})", std::nullopt},
      {R"({"pinned":"u"})", std::nullopt},
      {R"({"pinned":{"id":2,"url":"u","note":7}})", std::nullopt},
  };
  for (const auto& [json, pinnedId] : cases) {
    SCOPED_TRACE(json);
    const Shelf shelf = Shelf::fromJson(Json::parse(json));
    // Only the id is compared, which is enough to tell a bookmark that was read from an absent
    // one.
    EXPECT_EQ(shelf.pinned ? std::optional<qint64>(shelf.pinned->id) : std::nullopt, pinnedId);
  }
  // Elsewhere an unusable record still fails the read.
  EXPECT_THROW(Shelf::fromJson(Json::parse(R"({"all":[{"id":1,"url":" "}]})")), JsonReadError);
}

// Usage as stored, and as a peer sends it: other key names, a lenient count.
struct Usage {
  qint64 sent = 0;
  qint64 received = 0;
  QV_RECORD(Usage, QV_FIELD(sent, "sent"), QV_FIELD(received, "received"))
};
// A second set of keys and options for the same struct, so there is no second type to copy into or
// out of. The options belong to the form: received is tolerant here but strict in the record's own
// form.
QV_RECORD_FORM(PeerUsage, Usage, QV_FIELD(sent, "Sent"),
               QV_FIELD(received, "Received", rec::tolerant));

TEST(RecordMechanismTest, AnotherFormReadsAndWritesItsOwnKeys) {
  struct Case {
    const char* json;
    const char* read;  // in the record's own form, or the failing path
  };
  // Keys are matched by exact case: "sent" is unknown to the peer form, so both counts stay 0 and
  // the read does not fail. An unreadable "Received" gives way to 0, while an unreadable "Sent"
  // fails with that key as its path.
  const Case cases[] = {
      {R"({"Sent":1,"Received":2})", R"({"sent":1,"received":2})"},
      {R"({"sent":1,"received":2})", R"({"sent":0,"received":0})"},
      {R"({"Sent":1,"Received":"many"})", R"({"sent":1,"received":0})"},
      {R"({"Sent":"one"})", "Sent"},
      {"[]", "()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    QString read;
    try {
      // The result is written back in the record's own form, so one text shows both which values
      // arrived and that they landed in the right members.
      read = QString::fromStdString(rec::readRecordAs<PeerUsage>(Json::parse(c.json)).toJson().dump());
    } catch (const JsonReadError& e) {
      read = e.path().isEmpty() ? QStringLiteral("()") : e.path();
    }
    EXPECT_EQ(read, c.read);
  }
  // The same value written both ways shows that the form in use, not the object, decides the keys.
  const Usage usage{3, 4};
  EXPECT_EQ(rec::writeRecordAs<PeerUsage>(usage).dump(), R"({"Sent":3,"Received":4})");
  EXPECT_EQ(usage.toJson().dump(), R"({"sent":3,"received":4})");
}

}  // namespace
}  // namespace quorvex
