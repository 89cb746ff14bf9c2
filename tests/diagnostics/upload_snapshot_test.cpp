// The upload snapshot: its keys, the current route and the other routed
// lines, and sections that fail alone.
#include "diagnostics/upload/upload_snapshot.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

// Lists the keys in iteration order. The orders expected below are not alphabetical, so they also
// pin the order in which the snapshot is written.
QStringList keysOf(const Json& object) {
  QStringList keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys << QString::fromStdString(it.key());
  return keys;
}

// Supplies fixed answers for the snapshot's inputs. A test varies the three members first and then
// builds a snapshot from inputs().
class UploadSnapshotTest : public test::TempHomeTest {
 protected:
  std::optional<QString> fingerprint_ = QStringLiteral("abcd1234");
  QMap<QString, SnapshotRoute> routes_;
  bool tunFails_ = false;

  // The lambdas that capture this read the fixture's members when they are called, not when
  // inputs() runs, so the returned inputs must not outlive the fixture.
  UploadSnapshotInputs inputs() {
    UploadSnapshotInputs in;
    in.osVersion = [] { return QStringLiteral("Debian 12"); };
    in.appVersionAndBuild = [] { return std::optional(std::pair{QStringLiteral("1.2.0"), QStringLiteral("7")}); };
    in.fingerprint = [this] { return fingerprint_; };
    in.routes = [this] { return routes_; };
    in.lastNoCandidateAt = [] { return std::optional<QDateTime>(); };
    in.failoverStatus = [] { return SnapshotFailoverStatus{}; };
    in.monitored = [] { return QList<std::pair<QString, QString>>{{"Proxy", "香港 01"}}; };
    in.systemProxyEnabled = [] { return true; };
    in.systemProxyFailed = [] { return false; };
    // Despite its name, the flag makes the mixed port lookup throw; the other inputs go on
    // answering.
    in.mixedPort = [this]() -> int {
      if (tunFails_) throw std::runtime_error("prefs gone");
      return 7890;
    };
    in.mixedPortProbe = [] { return std::optional<Json>(); };
    in.dnsRescueEnabled = [] { return std::optional<bool>(); };
    in.isRunning = [] { return true; };
    in.coreStatus = [] { return QStringLiteral("connected"); };
    in.coreCallHealth = [] { return QStringLiteral("no events"); };
    in.coreStartup = [] { return QStringLiteral("ready(120ms)"); };
    in.profileLabel = [] { return std::optional<QString>(QStringLiteral("订阅")); };
    in.groupCount = [] { return 3; };
    in.localStorage = [] { return Json::object(); };
    in.updateRevocations = [] { return std::optional<Json>(); };
    // A fixed UTC instant with 123 ms on it, so the "collected_at" text can be compared exactly,
    // down to the milliseconds.
    in.now = [] { return QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, Qt::UTC); };
    return in;
  }
};

// Covers a capture that has a mode but no line, then an empty capture, where even the mode and the
// placeholder line are left out.
TEST_F(UploadSnapshotTest, WithoutACurrentLineTheModeSaysWhy) {
  for (const auto& [mode, line] : {std::pair{"direct", "(direct)"}, std::pair{"rule", "(unresolved)"}}) {
    SnapshotCapture capture;
    capture.mode = mode;
    const Json s = buildUploadBundleSnapshot(capture, inputs());
    EXPECT_EQ(s["selected_line"], line);
    for (const char* absent : {"selected_leaf_proxy", "selected_has_backup", "current_route"})
      EXPECT_FALSE(s.contains(absent)) << absent;
  }
  const Json none = buildUploadBundleSnapshot({}, inputs());
  EXPECT_FALSE(none.contains("mode"));
  EXPECT_FALSE(none.contains("selected_line"));
  // Compares just the first six keys, so sections added later in the snapshot do not disturb this
  // check.
  EXPECT_EQ(keysOf(none).mid(0, 6),
            (QStringList{"platform", "os_version_raw", "collected_at", "app_version", "app_build", "fingerprint_masked"}));
  EXPECT_EQ(none["collected_at"], "2027-01-15T08:00:00.123Z");
  // Eight characters keep the first four and the last four around the stars. With the seven of
  // "abc1234" those two parts would overlap and show the whole value, and the key is left out
  // instead.
  EXPECT_EQ(none["fingerprint_masked"], "abcd****1234");
  fingerprint_ = QStringLiteral("abc1234");
  EXPECT_FALSE(buildUploadBundleSnapshot({}, inputs()).contains("fingerprint_masked"));
}

// Sets up nine routes: the current line, seven that lead away from their selection and one that
// does not. That gives 9 tracked, 7 counted as routed elsewhere and 5 listed, so the truncated
// flag is set. The current line has its own object and is not part of the 7.
TEST_F(UploadSnapshotTest, TheCurrentRouteAndAtMostFiveOtherDivergedLines) {
  SnapshotCapture capture;
  capture.mode = "rule";
  capture.line = CurrentLineLabel{"香港", "香港 · 香港 01", "香港 01", true};
  // The routed name is the selected one behind an "_e2_" prefix. The display form drops the
  // prefix, which makes it equal to the selection again, and the kind is reported as an entry
  // backup.
  routes_.insert("香港", SnapshotRoute{"香港 01", "_e2_香港 01", "healthy", false, 1, 3, std::nullopt});
  for (int i = 0; i < 7; ++i)
    routes_.insert(QStringLiteral("g%1").arg(i), SnapshotRoute{"a", "_e1_b", "healthy", false, 1, 2, std::nullopt});
  // Routed to its own selection, so it adds to the tracked count but not to the routed lines.
  routes_.insert("calm", SnapshotRoute{"a", "a", "healthy", false, 0, 1, std::nullopt});
  const Json s = buildUploadBundleSnapshot(capture, inputs());
  EXPECT_EQ(s["selected_has_backup"], true);
  const Json& current = s["current_route"];
  EXPECT_EQ(keysOf(current), (QStringList{"selected", "is_current_selected", "routed_raw", "routed_display", "phase",
                                           "route_kind", "is_diverged", "entry_index", "entry_replica_count"}));
  EXPECT_EQ(current["route_kind"], "entry_backup");
  EXPECT_EQ(current["routed_display"], "香港 01");
  EXPECT_EQ(s["routed_lines"].size(), 5u);
  EXPECT_EQ(s["routed_lines_count"], 7);
  EXPECT_EQ(s["routed_lines_truncated"], true);
  EXPECT_EQ(s["failover_tracked"], 9);
  // "_e1_b" is shown as "b". The map iterates by key, so "calm" comes before "g0" and would be
  // first here if it were not filtered out.
  EXPECT_EQ(s["routed_lines"][0]["routed_display"], "b");

  // With a line but no routes the current route is still written, so a reader can tell missing
  // failover state from a missing line.
  routes_.clear();
  const Json unrouted = buildUploadBundleSnapshot(capture, inputs());
  EXPECT_EQ(unrouted["current_route"]["route_kind"], "no_failover_state");
  EXPECT_EQ(unrouted["current_route"]["is_diverged"], false);
  EXPECT_EQ(unrouted["routed_lines_truncated"], false);
}

// The enabled flag is written before the port lookup throws, so it stays while "mixed_port" is
// missing. Later sections such as "core_startup" are still filled in.
TEST_F(UploadSnapshotTest, AFailingSectionKeepsWhatItWroteAndTheRestGoesOn) {
  tunFails_ = true;
  SnapshotCapture capture;
  capture.mode = "rule";
  // The capture has to exist before the snapshot is built, because the failure is logged during
  // the build.
  test::LogCapture logs;
  const Json s = buildUploadBundleSnapshot(capture, inputs());
  EXPECT_TRUE(logs.contains("[upload-bundle snapshot] system_proxy fields failed: prefs gone"));
  EXPECT_EQ(s["system_proxy_enabled"], true);
  EXPECT_FALSE(s.contains("mixed_port"));
  EXPECT_FALSE(s.contains("macos_system_proxy_needs_privilege"));
  EXPECT_EQ(s["core_startup"], "ready(120ms)");
  EXPECT_FALSE(s.contains("tun_configured")) << "nothing captured, nothing written";
  EXPECT_EQ(s["mode"], "rule");
}

}  // namespace
}  // namespace quorvex
