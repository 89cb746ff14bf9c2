// The chat session guard's decisions, as a table of reads in sequence.
#include <gtest/gtest.h>

#include "support/support_session_guard.h"

namespace quorvex {
namespace {

// Feeds session ids to decideSupportSession and checks the action, reason, record and the mode it
// leaves in the guard state. The state is changed by each decision, so the order of reads matters:
// a second id means a taint in normal mode but a verified wipe after a reset. Most sequences go
// through play, while tests that need an older generation, another login or a particular stored
// record call the function directly.
const QString kA = "session_0123abcd-0123-4567-89ab-0123456789ab";
const QString kB = "session_ffffeeee-0123-4567-89ab-0123456789ab";

struct Read {
  QString id;
  bool canonical;
  bool login;
  SupportSessionAction action;
  const char* reason;
  SupportLifeMode after;
};

// The guard is a copy that carries its changes from one read to the next and leaves the caller's
// state alone. Each read passes the guard's current generation, so none of them can be refused as
// superseded.
void play(SupportLifeState guard, const std::vector<Read>& reads) {
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "read " << i);
    const Read& r = reads[i];
    // The id matches the owner set in opened, so a read with a login comes from the owner's
    // account.
    auto login = r.login ? std::optional<ActiveLogin>(ActiveLogin{"42"}) : std::nullopt;
    const auto d = decideSupportSession(guard, r.id, r.canonical, guard.generation, login, true);
    EXPECT_EQ(d.action, r.action);
    EXPECT_EQ(d.reason, QString::fromLatin1(r.reason));
    EXPECT_EQ(guard.mode, r.after);
  }
}

SupportLifeState opened(SupportLifeMode mode) {
  SupportLifeState g;
  g.mode = mode;
  g.ownerUserId = "42";
  g.ownerRecord = "record-1";
  return g;
}

using A = SupportSessionAction;
using S = SupportLifeMode;

// Reading the same id again binds again without harm. Once kB has caused the taint, even the first
// id is refused.
TEST(SupportSessionGuard, NormalBindsThenTaintsOnASecondSession) {
  play(opened(S::normal), {
                              {kA, true, true, A::bind, "", S::normal},
                              {kA, true, true, A::bind, "", S::normal},
                              {kB, true, true, A::writeTaint, "", S::tainted},
                              {kA, true, true, A::none, "tainted", S::tainted},
                          });
}

// Upper-casing the id and restoring its prefix leaves only the hex letters in capitals, which is
// enough to fail the shape check. None of these refusals changes the mode.
TEST(SupportSessionGuard, RefusalsComeBeforeState) {
  play(opened(S::normal), {
                              {kA.toUpper().replace("SESSION_", "session_"), true, true, A::none, "shape", S::normal},
                              {kA, false, true, A::none, "not canonical", S::normal},
                              {kA, true, false, A::none, "pinned no login", S::normal},
                          });
  play(SupportLifeState{}, {{kA, true, true, A::none, "closed", S::closed}});
}

// The old id kA causes one reset, and seeing it again merely waits. The different id kB proves the
// wipe, and a repeated kB gives the same answer, so the step can be run twice.
TEST(SupportSessionGuard, WipingIssuesOneResetThenSettlesOnTheNewSession) {
  play(opened(S::wiping), {
                              {kA, true, true, A::issueReset, "", S::wiping},
                              {kA, true, true, A::none, "reset pending", S::wiping},
                              {kB, true, true, A::wipeVerified, "", S::settling},
                              {kB, true, true, A::wipeVerified, "", S::settling},
                          });
}

TEST(SupportSessionGuard, AReadBegunBeforeTheResetIsSuperseded) {
  auto g = opened(S::wiping);
  // Taken before the reset is issued. The late read brings a new id that would otherwise verify
  // the wipe, but its old generation number decides first.
  const int before = g.generation;
  decideSupportSession(g, kA, true, before, ActiveLogin{"42"}, true);
  const auto late = decideSupportSession(g, kB, true, before, ActiveLogin{"42"}, true);
  EXPECT_EQ(late.reason, "superseded");
}

TEST(SupportSessionGuard, AnotherAccountSeesNoBindAndTaintKeyNamesBothDigests) {
  auto g = opened(S::normal);
  // The read is refused for login 7, yet kA is remembered: the taint record of the next read names
  // kA first and kB second.
  auto d = decideSupportSession(g, kA, true, g.generation, ActiveLogin{"7"}, true);
  EXPECT_EQ(d.reason, "pinned, shown to another login");
  d = decideSupportSession(g, kB, true, g.generation, ActiveLogin{"42"}, false);
  EXPECT_EQ(d.record, "taint|" + shortSessionDigest(kA) + "," + shortSessionDigest(kB));
  EXPECT_EQ(shortSessionDigest(kA).size(), 16);
  EXPECT_EQ(sessionLogName(kA), "sid#" + shortSessionDigest(kA));
}

// A stored string is compared as its bare text, without JSON quotes. A missing record and a JSON
// null both become an empty string, and an object becomes its compact JSON text.
TEST(SupportSessionGuard, AWipeIsCheckedAgainstTheStoredRecordAsStored) {
  const struct {
    std::optional<Json> record;
    QString expected;
  } cases[] = {
      {Json("record-1"), "record-1"},
      {std::nullopt, ""},
      {Json(nullptr), ""},
      {Json{{"owner", "42"}}, R"({"owner":"42"})"},
  };
  for (const auto& c : cases) {
    auto g = opened(S::wiping);
    g.ownerRecord = c.record;
    // This first read issues the reset; without it kB could not count as the session that follows
    // a wipe. The second read then takes the generation afresh from the guard.
    decideSupportSession(g, kA, true, g.generation, ActiveLogin{"42"}, true);
    const auto d = decideSupportSession(g, kB, true, g.generation, ActiveLogin{"42"}, true);
    EXPECT_EQ(d.action, A::wipeVerified);
    EXPECT_EQ(d.record, c.expected);
  }
}

// The two limits treat the exact boundary differently. At exactly 3600000 ms a time is not yet
// older than one hour, while at exactly 1800000 ms it already counts as older than half an hour.
TEST(SupportSessionGuard, TimeWindows) {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(10000000000LL);
  EXPECT_FALSE(olderThanOneHour(now.addMSecs(-3600000), now));
  EXPECT_TRUE(olderThanOneHour(now.addMSecs(-3600001), now));
  EXPECT_FALSE(olderThanHalfHour(now.addMSecs(-1799999), now));
  EXPECT_TRUE(olderThanHalfHour(now.addMSecs(-1800000), now));
}

}  // namespace
}  // namespace quorvex
