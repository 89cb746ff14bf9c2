// The diagnostic log upload: the cleaning pass, the core's runtime data in
// the bundle, the bundle text and its limits, and the upload flow on a fake
// clock with the service and the core at the edge.
#include "diagnostics/upload/log_upload_service.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QUrl>

#include "diagnostics/upload/bundle_redaction.h"
#include "foundation/app_context.h"
#include "diagnostics/upload/core_runtime.h"
#include "diagnostics/upload/log_bundle.h"
#include "support/fake_clock.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// Undoes gzipText for the checks. The loop ends when inflate answers anything but Z_OK, and the
// check after it accepts the end of the stream alone, so truncated or damaged bytes fail the test
// instead of giving half a text.
QString gunzip(const QByteArray& bytes) {
  z_stream zs{};
  // 15 is zlib's largest window, and adding 16 makes it expect a gzip header and trailer rather
  // than the zlib format.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  // Without ZLIB_CONST the input pointer is declared non-const; inflate does not write through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  QByteArray out;
  char chunk[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof(chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so the difference is what it wrote in this round,
    // which may be less than the whole chunk.
    out.append(chunk, static_cast<qsizetype>(sizeof(chunk) - zs.avail_out));
  }
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  return QString::fromUtf8(out);
}

// Keys in the order the object iterates them. The expected lists are not alphabetical, so Json has
// to keep the order of insertion for these comparisons to hold.
QStringList keysOf(const Json& object) {
  QStringList keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys << QString::fromStdString(it.key());
  return keys;
}

// Text that does not compress: gzip stays about as long as the text.
QString noise(qsizetype length, quint32 seed = 7) {
  // 64 characters, so one carries six bits and compressed noise comes to roughly three bytes for
  // four characters: 2,900,000 characters give about 2,175,000 bytes, just over 2 MiB. The size
  // rows further down are chosen from that.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  QString out(length, QLatin1Char('x'));
  quint32 state = seed;
  for (qsizetype i = 0; i < length; ++i) {
    // Unsigned arithmetic wraps without undefined behaviour, so a seed gives the same text on each
    // platform, and a shorter text is the beginning of a longer one with the same seed. The index
    // comes from the high bits because the low bits of such a generator repeat quickly.
    state = state * 1664525u + 1013904223u;
    out[i] = QLatin1Char(kAlphabet[(state >> 24) & 63]);
  }
  return out;
}

TEST(BundleRedactorTest, EveryShapeOfASecretIsCleanedAndOrdinaryTextStays) {
  // The slash and the plus are deliberate: they make the percent-encoded form and the JSON-escaped
  // form differ from the plain one, so the redactor has to know those shapes and not just the
  // literal token.
  const QString token = QStringLiteral("tok-CANARY-7f3a9/x+y");
  const BundleRedactor redact({token, QStringLiteral("abc")});
  struct Case {
    QString in;
    QString out;
  };
  // A known secret becomes [redacted], whatever its encoding; a value found by its surroundings
  // becomes its length instead. The token in the jwt row has 10 + 1 + 12 + 1 + 12 = 36 characters.
  // Of a URL the scheme and a tag for the host are left, without user, path, query or fragment.
  const Case cases[] = {
      {"fetch " + token + " failed", "fetch [redacted] failed"},
      {"q=" + QString::fromLatin1(QUrl::toPercentEncoding(token)), "q=[redacted]"},
      {"{\"t\":\"" + QStringLiteral("tok-CANARY-7f3a9\\/x+y") + "\"}", "{\"t\":\"[redacted]\"}"},
      {"b64 " + QString::fromLatin1(token.toUtf8().toBase64()), "b64 [redacted]"},
      {"GET https://user:pw@sub.example.com/api/v1/sub?token=zzz#frag done",
       "GET https://" + redact.addressTag("sub.example.com") + " done"},
      {"mail alice.smith@example.com", "mail a***@" + redact.addressTag("example.com")},
      {"Authorization: Bearer abcdefghijkl", "Authorization: Bearer <12 chars>"},
      {"jwt eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0dXJl end", "jwt <36 chars> end"},
      {"{\"email\":\"x\",\"password\":\"hunter22\"}", "{\"email\":\"x\",\"password\":\"<8 chars>\"}"},
      {"login password=hunter22 ok", "login password=<8 chars> ok"},
      // A secret shorter than six characters is not searched for.
      {"abc and abcdef", "abc and abcdef"},
      {"delay 120ms on 香港 01", "delay 120ms on 香港 01"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact.text(c.in), c.out) << c.in.toStdString();

  // Covers both ways into a tree: a value is masked because of its key, and a string in a list
  // under an ordinary key is still passed through the text rules.
  Json tree = Json::parse(R"({"a":{"secret":"s3cr3t-value","list":["ok","Bearer zzzzzzzz"]},"n":1,"api_key":{"x":1}})");
  const Json clean = redact.json(tree);
  EXPECT_EQ(clean["a"]["secret"], "<12 chars>");
  EXPECT_EQ(clean["a"]["list"][1], "Bearer <8 chars>");
  EXPECT_EQ(clean["n"], 1);
  // The length is that of the dumped map: {"x":1} has seven characters. Going into the map instead
  // would have let its 1 through, since the inner key looks harmless.
  EXPECT_EQ(clean["api_key"], "<7 chars>") << "a map under a secret-looking key goes as a whole";
  EXPECT_EQ(keysOf(clean), keysOf(tree));
}

// Lines a runtime log may hold about the user's nodes and subscription:
// addresses and node names become tags (one per address), paths of their
// URLs go, secrets under password-like keys become lengths; the product's
// own hosts and loopback stay.
TEST(BundleRedactorTest, AddressesHostsAndPasswordsOfTheUsersNodesAreMasked) {
  // The third list names hosts that stay readable. An entry covers its subdomains too: quorvex.net
  // is listed and api.quorvex.net is left as it is, path included.
  const BundleRedactor redact({}, {}, {"quorvex.net", "www.gstatic.com"});
  // The expected tags come from the same redactor because another one gives the same address
  // another tag, so they cannot be written into the table as fixed text.
  const auto tag = [&](const char* address) { return redact.addressTag(QString::fromLatin1(address)); };
  struct Case {
    QString in;
    QString out;
  };
  // Ports stay, since they tell a maintainer something without naming the node. The last rows hold
  // what a loose pattern would catch by mistake: main.go:12 looks like a host with a port,
  // 12:34:56.789 like an IPv6 address and v1.4.2 like a dotted number.
  const Case cases[] = {
      {"server: 203.0.113.7 port 443", "server: " + tag("203.0.113.7") + " port 443"},
      {"dial 198.51.100.23:8443 timeout", "dial " + tag("198.51.100.23") + ":8443 timeout"},
      {"to [2001:db8::5]:443 refused", "to " + tag("2001:db8::5") + ":443 refused"},
      {"peer 2001:db8::5 gone", "peer " + tag("2001:db8::5") + " gone"},
      {"import vless://6f1c2e7a-93b5-4a0e-bd2c-1f2e3d4c5b6a@node7.example.net:443?security=reality#HK",
       "import vless://" + tag("node7.example.net") + ":443"},
      {"fetch https://sub.example.com/api/v1/client/subscribe/PATHSECRET987654 ok",
       "fetch https://" + tag("sub.example.com") + " ok"},
      {"[TCP] 127.0.0.1:51234 --> node7.example.net:443 match Match",
       "[TCP] 127.0.0.1:51234 --> " + tag("node7.example.net") + ":443 match Match"},
      {"sni=edge.node-hk.example.org ok", "sni=" + tag("edge.node-hk.example.org") + " ok"},
      {"pwd: hunter2colon", "pwd: <12 chars>"},
      {"wifi pass=opensesame psk=0123456789 passphrase: letmein99", "wifi pass=<10 chars> psk=<10 chars> passphrase: <9 chars>"},
      {"{\"pwd\":\"hunter2\"}", "{\"pwd\":\"<7 chars>\"}"},
      {"mail bob@corp.example.org", "mail b***@" + tag("corp.example.org")},
      // The product's hosts, loopback and ordinary text stay.
      {"GET https://api.quorvex.net/client-api/v1/user/info 200", "GET https://api.quorvex.net/client-api/v1/user/info 200"},
      {"probe https://www.gstatic.com/generate_204", "probe https://www.gstatic.com/generate_204"},
      {"mixed port 127.0.0.1:7890, dns [::1]:53", "mixed port 127.0.0.1:7890, dns [::1]:53"},
      {"g1 main.go:12 at 12:34:56.789 v1.4.2", "g1 main.go:12 at 12:34:56.789 v1.4.2"},
      {"bypass list has 3 entries", "bypass list has 3 entries"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact.text(c.in), c.out) << c.in.toStdString();
  // One address, one tag; two addresses, two tags; another bundle, other tags.
  EXPECT_EQ(tag("203.0.113.7"), redact.addressTag("203.0.113.7"));
  // Neighbouring addresses need different tags, otherwise a log about two nodes would read as if
  // it were about one.
  EXPECT_NE(tag("203.0.113.7"), tag("203.0.113.8"));
  EXPECT_TRUE(tag("203.0.113.7").startsWith("<ip-"));
  EXPECT_TRUE(tag("node7.example.net").startsWith("<host-"));
  // A second redactor stands for another bundle. As the tags differ, the same node cannot be
  // matched from one upload to the next.
  EXPECT_NE(BundleRedactor().addressTag("203.0.113.7"), tag("203.0.113.7"));
}

TEST(CoreRuntimeSummaryTest, AnswersAreCheckedAndTheLineFollowsTheObject) {
  // Left without its closing brace on purpose: the lambda below adds further fields and then the
  // brace, so a row can append a field to a complete and valid answer.
  const std::string okAnswer =
      R"({"schema":1,"status":"ok","uptime_s":5,"process_cpu_user_ms":10,"process_cpu_kernel_ms":2,"window_ms":60000,)"
      R"("window_cpu_ms":3,"window_conns_start":4,"window_conns_end":6,"window_up_bytes":100,"window_down_bytes":200,)"
      R"("capture_cpu_ms":1,"capture_wall_ms":2,"handler_elapsed_ms":3,"goroutines":40,"threads_created":12,)"
      R"("groups_total":7,"groups_omitted":0,"goroutines_omitted":0,"stacks_status":"ok")";
  auto with = [&](const std::string& tail) { return QString::fromStdString(okAnswer + tail + "}"); };
  struct Case {
    const char* name;
    QString status;
    std::optional<QString> answer;
    QString error;  // empty: accepted
    QString line;
    bool block = false;
  };
  // The rows separate three levels: the call's own status, the status inside the answer, and the
  // fields an "ok" answer must have with the right type. A busy core or one that reports an error
  // is still a valid answer and gives a line; an answer that breaks the format throws.
  const Case cases[] = {
      {"no reply", "no_reply", std::nullopt, {}, "Core-Runtime: ipc=no_reply diag_overlap=true tun_real=null platform_android=false"},
      {"busy", "ok", R"({"schema":1,"status":"busy"})", {},
       "Core-Runtime: ipc=ok core=busy diag_overlap=true tun_real=null platform_android=false"},
      {"error", "ok", R"({"schema":1,"status":"error","error_type":"Timeout"})", {},
       "Core-Runtime: ipc=ok core=error error_type=Timeout diag_overlap=true tun_real=null platform_android=false"},
      {"ok, no stacks", "ok", with(""), {},
       "Core-Runtime: ipc=ok core=ok cpu_user_ms=10 cpu_kernel_ms=2 uptime_s=5 window_ms=60000 window_cpu_ms=3 "
       "window_conns=4->6 window_bytes=100/200 capture_cpu_ms=1 capture_wall_ms=2 handler_ms=3 goroutines=40 "
       "threads_created=12 stacks=ok groups=7 groups_omitted=0 diag_overlap=true tun_real=null platform_android=false"},
      {"ok, stacks", "ok", with(R"(,"stacks":"main.loop x.go:1","window_traffic_reset":true)"), {}, {}, true},
      {"ok, empty stacks", "ok", with(R"(,"stacks":"")"), {}, {}, false},
      {"ok without payload", "ok", std::nullopt, "ipc status ok without a payload", {}},
      {"not an object", "ok", "[1]", "runtime snapshot is not a JSON object", {}},
      {"schema 2", "ok", R"({"schema":2,"status":"ok"})", "unsupported runtime snapshot schema 2", {}},
      {"status number", "ok", R"({"schema":1,"status":3})", "runtime snapshot status is not a string", {}},
      {"status odd", "ok", R"({"schema":1,"status":"odd"})", "unknown runtime snapshot status odd", {}},
      {"error no type", "ok", R"({"schema":1,"status":"error"})", "runtime snapshot error without error_type", {}},
      {"threads text", "ok", QString::fromStdString(okAnswer).replace("\"threads_created\":12", "\"threads_created\":\"12\"") + "}",
       "runtime snapshot field threads_created is not an int", {}},
      {"reset text", "ok", with(R"(,"window_traffic_reset":"yes")"), "window_traffic_reset is not a bool", {}},
      {"cpu error number", "ok", with(R"(,"cpu_error":1)"), "cpu_error is not a string", {}},
      {"stacks number", "ok", with(R"(,"stacks":1)"), "runtime snapshot stacks is not a string", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks both directions with one table. A row with an error that is accepted fails on the
    // first expectation, and a row without one that throws fails below, since the message is
    // compared with an empty text.
    try {
      // The leading true comes back as diag_overlap=true in the lines, and the nullopt at the end
      // as tun_real=null, which keeps an unknown state apart from false.
      const CoreRuntimeSummary s = buildCoreRuntimeSummary(true, c.status, c.answer, false, std::nullopt);
      EXPECT_TRUE(c.error.isEmpty()) << "accepted";
      if (!c.line.isEmpty()) {
        EXPECT_EQ(s.line, c.line);
      }
      EXPECT_EQ(s.stacksBlock.has_value(), c.block);
      // These five fields open the object whatever the core said, so a reader of the bundle can
      // rely on them.
      EXPECT_EQ(keysOf(s.fields).mid(0, 5), (QStringList{"v", "ipc_status", "diag_overlap", "tun_real", "platform_android"}));
      // Without an "ok" call there is no answer to copy from, so nothing may follow the five.
      if (c.status != "ok") {
        EXPECT_EQ(s.fields.size(), 5u);
      }
      if (c.block) {
        EXPECT_TRUE(s.stacksBlock->startsWith("=== Core Runtime Snapshot ===\n# grouped goroutine stacks"));
        EXPECT_TRUE(s.stacksBlock->endsWith("main.loop x.go:1\n"));
        // "main.loop x.go:1" is 16 bytes; the heading and the newline that closes the block are
        // not counted.
        EXPECT_EQ(s.fields["stacks_bytes"], 16);
        EXPECT_TRUE(s.line.contains(" window_traffic_reset=true "));
        EXPECT_EQ(keysOf(s.fields).last(), "stacks_bytes");
      }
    } catch (const RuntimeSnapshotFormatError& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()), c.error);
    }
  }
}

TEST(CoreRuntimeSummaryTest, InsertionPointsAndTheCallSummary) {
  // Both points count in the text as it was, not shifted by the first insertion. In "ab\n\ncd" the
  // line goes in at 3, before the second newline, and the block at 4, after it. The line gets a
  // newline of its own, while the block has to bring one.
  EXPECT_EQ(insertAtPoints("ab\n\ncd", 3, "L", 4, QStringLiteral("B\n")), "ab\nL\n\nB\ncd");
  // Both points may lie at the very end, and without a block just the line is added.
  EXPECT_EQ(insertAtPoints("ab", 2, "L", 2, std::nullopt), "abL\n");
  // Written with try instead of EXPECT_THROW because the message is checked too: it names both
  // points and the length of the text. Here the block's point lies before the line's.
  try {
    insertAtPoints("abc", 2, "L", 1, std::nullopt);
    ADD_FAILURE() << "accepted";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "bad insertion points 2/1 for 3");
  }
  // The other way to be out of range: 4 is past the end of a text of length 3.
  EXPECT_THROW(insertAtPoints("abc", 0, "L", 4, std::nullopt), std::out_of_range);
  EXPECT_EQ(describeCoreCallHealth({}), "no events");
  // Methods appear in the order of their first call, with failures before the total, so getProxies
  // with one good and one bad call reads 1/2.
  EXPECT_EQ(describeCoreCallHealth({{"getProxies", true}, {"getProxies", false}, {"changeProxy", true}}),
            "getProxies: 1/2 fail, changeProxy: 0/1 fail");
  SnapshotCapture capture;
  // A capture that was never filled in says unknown for both values instead of guessing a mode or
  // claiming the tunnel is off.
  EXPECT_EQ(clientConfiguredLines(capture), QStringList{"Client-Configured-Mode: unknown (tun=unknown)"});
  capture.mode = "rule";
  capture.tunConfigured = false;
  EXPECT_EQ(clientConfiguredLines(capture), QStringList{"Client-Configured-Mode: rule (tun=false)"});
}

BundleHeader sampleHeader() {
  BundleHeader h;
  h.uploadTime = "2027-01-03T02:00:00.000";
  h.osVersion = "Debian 12";
  h.appVersion = "1.2.0+7";
  h.brand = "quorvex";
  h.commitHash = "0123abcd";
  h.installationTag = installationTag("install-id");
  h.configuredLines = {"Client-Configured-Mode: rule (tun=false)"};
  h.coreCalls = "no events";
  return h;
}

TEST(BundleTextTest, HeaderLinesInOrderThenTheLogsWithTheInsertionPoints) {
  // The second entry has no time, and its line gets dashes in the place of one so the columns stay
  // readable.
  const QList<Log> logs{{LogLevel::warning, "[APP] first", "2027-01-03 01:59:00"}, {LogLevel::error, "second", ""}};
  const LogBundleText t = composeBundleText(sampleHeader(), logs, "old line 1\nold line 2\n");
  // Splitting the whole text pins the order, the blank lines and the headings at once. The empty
  // string at the end of the list stands for the final newline.
  EXPECT_EQ(t.text.split('\n'),
            (QStringList{"=== Quorvex Diagnostic Log Bundle v2 ===", "Upload-Time: 2027-01-03T02:00:00.000",
                         "Platform: linux Debian 12", "App-Version: 1.2.0+7", "App-Brand: quorvex",
                         "App-CommitHash: 0123abcd", "App-InstallationId: " + installationTag("install-id"),
                         "Client-Configured-Mode: rule (tun=false)", "Core-IPC-Snapshot: no events", "",
                         "=== RuntimeLogStore Snapshot (cross-session) ===", "old line 1", "old line 2", "",
                         "=== In-Memory Logs (last 2 entries) ===", "2027-01-03 01:59:00 [warning] [APP] first",
                         "--:--:-- [error] second", ""}));
  // The first insertion point is the start of the line after the last header line, which is where
  // the core's summary goes later.
  EXPECT_TRUE(t.text.left(t.runtimeLineAt).endsWith("Core-IPC-Snapshot: no events\n"));
  // One further on, past the newline of the blank line, is the point for the stacks block. It
  // therefore lands between the header and the earlier sessions' log, and the header stays in one
  // piece.
  EXPECT_EQ(t.runtimeBlockAt, t.runtimeLineAt + 1);
  // The tag is not the id and says nothing of it.
  EXPECT_EQ(installationTag("install-id").size(), 16);
  // Looks through the whole text and not just the header line, as the id must not appear anywhere
  // in it.
  EXPECT_FALSE(t.text.contains("install-id"));

  // A header that could not be filled in still gives a complete bundle: its fields read unknown or
  // error, and the mode line is left out because there are no configured lines.
  BundleHeader failing;
  const LogBundleText bare = composeBundleText(failing, {}, {});
  EXPECT_TRUE(bare.text.contains("App-Version: unknown\nApp-Brand: unknown\n"));
  EXPECT_TRUE(bare.text.contains("App-InstallationId: unknown\nCore-IPC-Snapshot: error\n"));
  // With no runtime log the section goes together with its heading, while the heading of the
  // in-memory list stays and says 0 entries.
  EXPECT_FALSE(bare.text.contains("RuntimeLogStore"));
  EXPECT_TRUE(bare.text.endsWith("\n\n=== In-Memory Logs (last 0 entries) ===\n"));
}

TEST(BundleSizeTest, EstimatesCountUtf8BytesAndTheLimitsHoldAtTheirBoundaries) {
  LogBundle bundle;
  bundle.snapshot["t"] = "a";
  const qint64 plain = bundle.estimateExtraJsonBytes();
  bundle.snapshot["t"] = QStringLiteral("a//\u2028").toStdString();
  // Two "/" and one U+2028 (3 UTF-8 bytes): 5 more than the UTF-8 length.
  EXPECT_EQ(bundle.estimateExtraJsonBytes(), plain + 2 + 3 + 5);

  // Multi-byte text counts its bytes, not its characters.
  LogBundle wide;
  // Four characters of three bytes each make 12 bytes against the 4 of the plain text, hence the
  // difference of 8 below. Counting characters would make the two bodies equal and let large
  // Chinese logs past the limit.
  wide.snapshot["t"] = QStringLiteral("香港香港").toStdString();
  LogBundle narrow;
  narrow.snapshot["t"] = "abcd";
  const qint64 wideBody = static_cast<qint64>(wide.toJson().dump().size());
  EXPECT_EQ(wideBody - static_cast<qint64>(narrow.toJson().dump().size()), 8);
  EXPECT_EQ(estimateRequestBytes(wide), scaledRequestEstimate(wideBody));

  struct Scale {
    qint64 body;
    qint64 estimate;
  };
  // The rows fit the body plus five percent, with the fraction going up: 10.5 gives 11, 31.5 gives
  // 32, 52.5 gives 53. The last body comes to 2,969,600.55 and so to 2,969,601, the first estimate
  // over the limit tested below.
  for (const Scale& s : {Scale{0, 0}, Scale{10, 11}, Scale{30, 32}, Scale{50, 53}, Scale{2'828'191, 2'969'601}})
    EXPECT_EQ(scaledRequestEstimate(s.body), s.estimate) << s.body;

  struct Limit {
    qint64 estimate;
    bool kept;
  };
  // The limit itself is still allowed. The estimate is handed in rather than measured, so both
  // sides of the boundary can be tested with a one-byte log.
  for (const Limit& l : {Limit{2'969'600, true}, Limit{2'969'601, false}}) {
    LogBundle b;
    b.report = Json::parse(R"({"items":[]})");
    b.logBytes = "x";
    applyRequestLimit(b, l.estimate);
    if (l.kept) {
      EXPECT_EQ(*b.report, Json::parse(R"({"items":[]})"));
    } else {
      // Over the limit the report gives way to a marker that carries the estimate, and the log
      // bytes stay untouched: the log matters more than the report.
      EXPECT_EQ(*b.report, pendingMarker("payload_oversize_2969601b"));
      EXPECT_EQ(b.logBytes, "x");
    }
  }
  LogBundle body;
  body.logBytes = "gz";
  // The report's key is absent, not null, when there is no report, and takes its place before the
  // log when there is one.
  EXPECT_EQ(keysOf(body.toJson()), (QStringList{"schema_version", "snapshot", "log_data", "content_encoding"}));
  body.report = pendingMarker("diagnostic_already_running");
  EXPECT_EQ(keysOf(body.toJson()),
            (QStringList{"schema_version", "snapshot", "diagnostic_report", "log_data", "content_encoding"}));
  EXPECT_EQ(body.toJson()["log_data"], "Z3o=");
}

TEST(BundleSizeTest, EnrichmentOutcomesFollowTheLimits) {
  const BundleRedactor redact;
  const LogBundleText text = composeBundleText(sampleHeader(), {}, {});
  LogBundle baseline;
  baseline.snapshot["platform"] = "linux";
  baseline.logBytes = gzipText(text.text);
  // An empty argument leaves the stacks key out altogether, which is not the same answer as one
  // with empty stacks.
  auto okAnswer = [](const QString& stacks) {
    Json a = Json::parse(
        R"({"schema":1,"status":"ok","uptime_s":5,"process_cpu_user_ms":10,"process_cpu_kernel_ms":2,"window_ms":1,)"
        R"("window_cpu_ms":3,"window_conns_start":4,"window_conns_end":6,"window_up_bytes":100,"window_down_bytes":200,)"
        R"("capture_cpu_ms":1,"capture_wall_ms":2,"handler_elapsed_ms":3,"goroutines":40,"threads_created":12,)"
        R"("groups_total":7,"groups_omitted":0,"goroutines_omitted":0,"stacks_status":"ok"})");
    if (!stacks.isEmpty()) a["stacks"] = stacks.toStdString();
    return QString::fromStdString(a.dump());
  };
  struct Case {
    const char* name;
    RuntimeSnapshotReply reply;
    qsizetype snapshotPad;  // characters of incompressible snapshot text
    QString outcome;
  };
  // Sizes from the noise rate of three bytes for four characters: 2,900,000 characters pass 2 MiB
  // compressed, 2,600,000 stay below at about 1,950,000 bytes. Base64 brings those back to about
  // 2,600,000, and with 300,000 of snapshot the request is over its limit. That row pads more than
  // the extra JSON row and still names the request, so the request's limit is reported first.
  const Case cases[] = {
      {"with stacks", {okAnswer("g1 main.go:1"), "ok"}, 0, "included"},
      {"without stacks", {okAnswer({}), "ok"}, 0, "included_without_stacks"},
      {"silent core", {std::nullopt, "no_reply"}, 0, "included_without_stacks"},
      {"bad answer", {QStringLiteral("{\"schema\":1,\"status\":7}"), "ok"}, 0, "error:RuntimeSnapshotFormatError"},
      {"stacks past 2 MiB of gzip", {okAnswer(noise(2'900'000)), "ok"}, 0, "dropped_for_size:log"},
      {"snapshot past the extra JSON limit", {okAnswer({}), "ok"}, 261'120, "dropped_for_size:extra_json"},
      {"request past its limit", {okAnswer(noise(2'600'000)), "ok"}, 300'000, "dropped_for_size:request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBundle base = baseline;
    // Put into the baseline, not into the core's answer, so the snapshot is already large before
    // the runtime object is added to it.
    if (c.snapshotPad > 0) base.snapshot["pad"] = noise(c.snapshotPad).toStdString();
    const EnrichedBundle out = enrichWithCoreRuntime(base, false, c.reply, text, false, true, redact);
    EXPECT_EQ(out.outcome, c.outcome);
    const bool kept = out.outcome.startsWith("included");
    // Enrichment goes in as a whole or not at all: if it is dropped, both the snapshot's object
    // and the line in the log text have to be absent.
    EXPECT_EQ(out.bundle.snapshot.contains("core_runtime"), kept);
    const QString sent = gunzip(out.bundle.logBytes);
    EXPECT_EQ(sent.contains("\nCore-Runtime: ipc="), kept);
    if (kept) {
      // The line follows the last header line directly, and a core that did not answer is recorded
      // there with its status as well.
      EXPECT_TRUE(sent.contains("Core-IPC-Snapshot: no events\nCore-Runtime: ipc=" + c.reply.status));
      EXPECT_EQ(out.bundle.snapshot["core_runtime"]["tun_real"], true);
    }
  }
}

// The flow with the service, the core and the diagnosis at the edge.
class LogUploadServiceTest : public test::TempHomeTest {
 protected:
  // Installed before a test body makes a service, so the service's timeouts and the sleeps in the
  // ports below run on the same fake time and pass only when a test advances it.
  test::FakeClock& clock_ = test::FakeClock::install();
  // Raised by a test during a build to play a change of account.
  quint64 generation_ = 3;
  std::optional<DiagnosticReport> cached_;
  bool running_ = false;
  // Chooses how a diagnosis ends: a positive number gives that many findings, 0 an empty report,
  // and a negative number makes the run throw.
  int runItems_ = 2;
  std::chrono::milliseconds diagnosisTakes_{0};
  std::chrono::milliseconds coreTakes_{0};
  std::optional<QString> coreAnswer_ = QStringLiteral(
      R"({"schema":1,"status":"ok","uptime_s":5,"process_cpu_user_ms":10,"process_cpu_kernel_ms":2,"window_ms":1,)"
      R"("window_cpu_ms":3,"window_conns_start":4,"window_conns_end":6,"window_up_bytes":100,"window_down_bytes":200,)"
      R"("capture_cpu_ms":1,"capture_wall_ms":2,"handler_elapsed_ms":3,"goroutines":40,"threads_created":12,)"
      R"("groups_total":7,"groups_omitted":0,"goroutines_omitted":0,"stacks_status":"ok","stacks":"g1 main.go:1"})");
  bool signedIn_ = true;
  // Points to a text the test owns, or is null for the short default log. The text has to live
  // until the upload is over, which is why the tests set this back to null afterwards.
  const QString* runtimeLog_ = nullptr;
  std::function<void()> duringTraffic_;
  std::chrono::milliseconds postTakes_{0};
  ApiEnvelope answer_ = [] {
    ApiEnvelope e;
    e.code = 0;
    e.data = Json::parse(R"({"log_id":"LOG-42"})");
    return e;
  }();
  // What reached the edge, in the order of the calls. An empty list is how the tests show that
  // nothing was sent.
  struct Post {
    QString path;
    Json body;
    bool authenticated;
  };
  std::vector<Post> posts_;
  QStringList secrets_{QStringLiteral("access-CANARY-token")};

  static DiagnosticReport report(int items) {
    DiagnosticReport r;
    r.createdAt = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
    for (int i = 0; i < items; ++i) r.items.push_back(DiagnosticFinding{});
    return r;
  }

  // Gives a new service over ports that read the fixture's members when they are called, so a test
  // may change an answer between two uploads. The ports hold the fixture by pointer, and the
  // service must not outlive it.
  std::unique_ptr<LogUploadService> service() {
    LogUploadPorts p;
    p.capture = [] {
      SnapshotCapture c;
      c.mode = "rule";
      c.tunConfigured = false;
      c.tunReal = false;
      return c;
    };
    // The note carries a known secret inside a URL, which gives the cleaning pass something to
    // find in the snapshot and not just in the log text.
    p.snapshot = [](SnapshotCapture c) {
      Json s = Json::object();
      s["platform"] = "linux";
      s["mode"] = c.mode->toStdString();
      s["note"] = "fetch https://x.test/sub?token=access-CANARY-token";
      return s;
    };
    p.cachedReport = [this] { return cached_; };
    p.diagnosisRunning = [this] { return running_; };
    p.runDiagnosis = [this]() -> QCoro::Task<DiagnosticReport> {
      // With no time set the sleep is skipped entirely, so tests that do not care about the
      // diagnosis need not advance the clock.
      if (diagnosisTakes_.count() > 0) co_await appClock().sleep(diagnosisTakes_);
      if (runItems_ < 0) throw std::runtime_error("run failed");
      const DiagnosticReport found = report(runItems_);
      // Kept after the sleep and before the return, so a run that outlasted the upload's patience
      // still leaves its report for the next one.
      if (runItems_ > 0) cached_ = found;
      co_return found;
    };
    p.coreConnected = [] { return true; };
    p.runtimeSnapshot = [this]() -> QCoro::Task<std::optional<QString>> {
      if (coreTakes_.count() > 0) co_await appClock().sleep(coreTakes_);
      // A copy: a task's co_return moves from what it is given.
      std::optional<QString> answer = coreAnswer_;
      co_return answer;
    };
    p.trafficSample = [this](Json, Json, std::optional<qint64> account, quint64) -> QCoro::Task<Json> {
      if (duringTraffic_) duringTraffic_();
      Json t = Json::object();
      t["v"] = 1;
      t["account"] = account.value_or(-1);
      co_return t;
    };
    p.authGeneration = [this] { return generation_; };
    p.accountId = [] { return std::optional<qint64>(9); };
    p.signedIn = [this]() -> QCoro::Task<bool> { co_return signedIn_; };
    p.runtimeLogText = [this]() -> QCoro::Task<QString> {
      QString text = runtimeLog_ ? *runtimeLog_ : QStringLiteral("[x] [INFO] earlier session\n");
      co_return text;
    };
    p.liveSecrets = [this]() -> QCoro::Task<BundleSecrets> {
      // The two lists are treated differently: a value of the first is replaced as a whole, while
      // one of the second keeps its first and last four characters, as fp01****abcd.
      BundleSecrets secrets{secrets_, {QStringLiteral("fp0123456789abcd")}};
      co_return secrets;
    };
    p.header = []() -> QCoro::Task<BundleHeader> { co_return sampleHeader(); };
    p.post = [this](QString path, Json body, bool authenticated) -> QCoro::Task<ApiEnvelope> {
      // Recorded before the sleep, so a request that never gets its answer is visible to the test
      // while it is still waiting.
      posts_.push_back({path, body, authenticated});
      if (postTakes_.count() > 0) co_await appClock().sleep(postTakes_);
      ApiEnvelope answer = answer_;
      co_return answer;
    };
    return std::make_unique<LogUploadService>(std::move(p));
  }
  static QList<Log> logs() {
    return {{LogLevel::info, "[APP] Authorization: Bearer access-CANARY-token fp0123456789abcd", "2027-01-03 01:00:00"}};
  }
};

TEST_F(LogUploadServiceTest, AnUploadSendsTheCleanedBundleAndAnswersTheNumber) {
  test::LogCapture lines;
  auto s = service();
  const LogUploadResult r = test::waitRethrow(s->uploadDiagnosticLogs(logs()));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.logId, "LOG-42");
  ASSERT_EQ(posts_.size(), 1u);
  EXPECT_EQ(posts_[0].path, "/client-api/v1/support/upload-log");
  EXPECT_TRUE(posts_[0].authenticated);
  const Json& body = posts_[0].body;
  EXPECT_EQ(body["schema_version"], 2);
  // The traffic sample and the runtime object are added after the snapshot's own keys, in this
  // order.
  EXPECT_EQ(keysOf(body["snapshot"]), (QStringList{"platform", "mode", "note", "traffic_sample", "core_runtime"}));
  EXPECT_EQ(body["snapshot"]["traffic_sample"]["account"], 9);
  EXPECT_TRUE(QString::fromStdString(body["snapshot"]["note"].get<std::string>()).startsWith("fetch https://<host-"))
      << body["snapshot"]["note"];
  // Nothing is cached and nothing is running, so the upload starts a diagnosis itself and gets the
  // default two findings.
  EXPECT_EQ(body["diagnostic_report"]["items"].size(), 2u) << "a fresh run's report";
  // The log travels as gzip inside base64, and is unpacked in the opposite order.
  const QString text =
      gunzip(QByteArray::fromBase64(QByteArray::fromStdString(body["log_data"].get<std::string>())));
  const qsizetype health = text.indexOf("Core-IPC-Snapshot: no events\nCore-Runtime: ipc=ok core=ok");
  const qsizetype stacks = text.indexOf("=== Core Runtime Snapshot ===");
  const qsizetype earlier = text.indexOf("=== RuntimeLogStore Snapshot (cross-session) ===");
  // indexOf answers -1 for a text that is not found, so the first check proves the header is
  // there, and the two after it prove that the stacks stand between the header and the earlier
  // sessions' log.
  EXPECT_GT(health, 0);
  EXPECT_GT(stacks, health);
  EXPECT_GT(earlier, stacks);
  EXPECT_TRUE(text.contains("2027-01-03 01:00:00 [info] [APP] Authorization: Bearer [redacted] fp01****abcd"));
  // The log is compressed within the body, so a search through the dump cannot see into it. That
  // is why the unpacked text is searched on its own as well.
  EXPECT_FALSE(QString::fromStdString(body.dump()).contains("CANARY"));
  EXPECT_FALSE(text.contains("CANARY"));
  EXPECT_TRUE(lines.contains("[core-runtime] bundle included"));
}

// The lines found in an uploaded bundle, planted in the runtime log, the
// in-app list and the snapshot: none of their addresses, names, paths or
// passwords is anywhere in what is posted.
TEST_F(LogUploadServiceTest, AnUploadedBundleCarriesNoNodeAddressHostPathOrPassword) {
  // The same node name appears here in the import line and once more in the in-app entry below,
  // which lets the last check compare the two tags.
  const QString planted = QStringLiteral(
      "[2027-01-03T01:00:00.000] [INFO] [APP] server: 203.0.113.7 port 443\n"
      "[2027-01-03T01:00:01.000] [INFO] [APP] dial 198.51.100.23:8443 failed\n"
      "[2027-01-03T01:00:02.000] [INFO] [APP] dial [2001:db8::5]:443 refused\n"
      "[2027-01-03T01:00:03.000] [INFO] [APP] import vless://6f1c2e7a-93b5-4a0e-bd2c-1f2e3d4c5b6a@node7.example.net:443\n"
      "[2027-01-03T01:00:04.000] [INFO] [APP] fetch https://sub.example.com/api/v1/client/subscribe/PATHSECRET987654\n"
      "[2027-01-03T01:00:05.000] [INFO] [APP] chain exit pwd: hunter2colon\n"
      "[2027-01-03T01:00:06.000] [INFO] [APP] login bob@corp.example.org\n");
  runtimeLog_ = &planted;
  QList<Log> inApp = logs();
  inApp << Log{LogLevel::warning, "[APP] [TCP] 127.0.0.1:50000 --> node7.example.net:443 via 203.0.113.7", "2027-01-03 01:00:07"};
  auto s = service();
  const LogUploadResult r = test::waitRethrow(s->uploadDiagnosticLogs(inApp));
  runtimeLog_ = nullptr;
  ASSERT_TRUE(r.ok) << r.message.toStdString();
  ASSERT_EQ(posts_.size(), 1u);
  const Json& body = posts_[0].body;
  const QString text =
      gunzip(QByteArray::fromBase64(QByteArray::fromStdString(body["log_data"].get<std::string>())));
  // Proves that the planted lines did reach the bundle. Without it the checks for absence would
  // also pass on a log that had been left out.
  ASSERT_TRUE(text.contains("chain exit pwd: <12 chars>")) << text.toStdString();
  const QString whole = text + QString::fromStdString(body.dump());
  for (const char* value : {"203.0.113.7", "198.51.100.23", "2001:db8::5", "6f1c2e7a", "node7.example.net",
                            "sub.example.com", "PATHSECRET987654", "subscribe", "hunter2colon", "corp.example.org"})
    EXPECT_FALSE(whole.contains(QString::fromLatin1(value))) << value;
  // The same node keeps one tag across the runtime log and the in-app list.
  const qsizetype at = text.indexOf("--> <host-");
  ASSERT_GT(at, 0);
  // Skips the four characters of the arrow and its blank and takes thirteen for the tag. The next
  // check then requires the port to follow directly, so a tag of another length would fail here.
  const QString nodeTag = text.mid(at + 4, 13);
  EXPECT_TRUE(text.contains("vless://" + nodeTag + ":443")) << nodeTag.toStdString();
}

TEST_F(LogUploadServiceTest, TheDiagnosisGetsFiveSecondsAndItsLateReportServesTheNextUpload) {
  diagnosisTakes_ = 8s;
  auto s = service();
  auto first = s->buildLogBundle({});
  // One millisecond short of five seconds the build must still be waiting, and the next
  // millisecond has to end the wait. The diagnosis itself needs eight.
  clock_.advance(4999ms);
  EXPECT_FALSE(first.isReady());
  clock_.advance(1ms);
  const LogBundle timedOut = test::waitRethrow(std::move(first));
  EXPECT_EQ(*timedOut.report, pendingMarker("diagnostic_timeout_5s"));
  // Overlapping a pending report, the runtime object says so.
  EXPECT_EQ(timedOut.snapshot["core_runtime"]["diag_overlap"], true);
  // Five seconds and three make the eight the diagnosis takes, so it finishes now. The timeout
  // ended the wait and did not cancel the run.
  clock_.advance(3s);
  ASSERT_TRUE(cached_.has_value()) << "the run went on and kept its report";
  // The cached report is used as it is: no second run is needed, the build ends without advancing
  // the clock, and there is no diagnosis left for the core's snapshot to overlap.
  const LogBundle next = test::waitRethrow(s->buildLogBundle({}));
  EXPECT_EQ((*next.report)["items"].size(), 2u);
  EXPECT_EQ(next.snapshot["core_runtime"]["diag_overlap"], false);

  running_ = true;
  // With the cache emptied the upload has no report to fall back on, and as a diagnosis is already
  // running it must not start another.
  cached_.reset();
  EXPECT_EQ(*test::waitRethrow(s->buildLogBundle({})).report, pendingMarker("diagnostic_already_running"));
  running_ = false;
  // A run that finds no rows, and one that fails.
  diagnosisTakes_ = 0ms;
  runItems_ = 0;
  EXPECT_EQ(*test::waitRethrow(s->buildLogBundle({})).report, pendingMarker("diagnostic_returned_empty"));
  cached_.reset();
  runItems_ = -1;
  // The marker gives the kind of the exception, not its text: "run failed" may not appear, since
  // such a message could hold anything.
  EXPECT_EQ(*test::waitRethrow(s->buildLogBundle({})).report, pendingMarker("diagnostic_error: runtime_error"));
}

TEST_F(LogUploadServiceTest, ASilentCoreGivesNoReplyAfterFourSecondsAndTheBundleStillGoes) {
  coreTakes_ = 60s;
  test::LogCapture lines;
  // A cached report takes the diagnosis out of the timing, so the four seconds measured below are
  // the core's alone.
  cached_ = report(1);
  auto s = service();
  auto uploading = s->uploadDiagnosticLogs(logs());
  clock_.advance(3999ms);
  EXPECT_TRUE(posts_.empty());
  clock_.advance(1ms);
  const LogUploadResult r = test::waitRethrow(std::move(uploading));
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(posts_.size(), 1u);
  // The elapsed time is the limit and not the core's sixty seconds, and no bytes were received.
  EXPECT_TRUE(lines.contains("[core-runtime] status=no_reply elapsed=4000ms bytes=0"));
  EXPECT_TRUE(lines.contains("[core-runtime] bundle included_without_stacks"));
  EXPECT_EQ(posts_[0].body["snapshot"]["core_runtime"]["ipc_status"], "no_reply");
}

TEST_F(LogUploadServiceTest, ASignOutDuringTheBuildSendsNothing) {
  cached_ = report(1);
  // The traffic sample is taken in the middle of the build, after the upload has begun under the
  // old generation. The bundle then holds one account's data while another is signed in, so it
  // must not be posted.
  duringTraffic_ = [this] { ++generation_; };
  test::LogCapture lines;
  // The service is a temporary here. It lives to the end of the full expression, and that includes
  // the wait, so the coroutine does not outlive it.
  const LogUploadResult r = test::waitRethrow(service()->uploadDiagnosticLogs(logs()));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "账号已切换，请重新上传");
  EXPECT_TRUE(posts_.empty());
  EXPECT_TRUE(lines.contains("[log-upload] aborted: account changed during bundle build"));
}

// A bundle text whose log bytes are exactly 2 MiB keeps its runtime log
// whole; one byte more and the log is shortened (this one is one line, so
// only the marker stays). The in-app list alone over the limit is still
// refused by the upload and nothing is sent.
TEST_F(LogUploadServiceTest, TwoMebibytesOfLogBytesStayWholeAndOneMoreIsShortened) {
  const BundleHeader header = sampleHeader();
  auto bytesFor = [&](qsizetype length) {
    return gzipText(composeBundleText(header, {}, noise(length, 11)).text).size();
  };
  // Incompressible text: the log bytes follow its length closely.
  qsizetype length = 2'790'000;
  // Maps a compressed size to a text length that produces it. The size for a given length depends
  // on the compressor, so the two lengths needed, for exactly the limit and for one byte more, are
  // searched for and not written down.
  std::map<qsizetype, qsizetype> lengthOfSize;
  for (int round = 0; round < 40 && !(lengthOfSize.count(kMaxLogBytes) && lengthOfSize.count(kMaxLogBytes + 1)); ++round) {
    const qsizetype size = bytesFor(length);
    lengthOfSize.emplace(size, length);
    // Four characters give about three bytes, so a gap in bytes times 4/3 is the gap in
    // characters. From 2,790,000 characters, about 2,092,500 bytes, some 4,650 are missing and the
    // text grows by some 6,200. Within three bytes of the limit the search goes on one character
    // at a time.
    const qsizetype missing = kMaxLogBytes - size;
    if (missing > 3 || missing < -3) length += missing * 4 / 3;
    else length += size <= kMaxLogBytes ? 1 : -1;
    if (lengthOfSize.count(kMaxLogBytes) && size == kMaxLogBytes) length = lengthOfSize[kMaxLogBytes] + 1;
  }
  // Without both sizes the boundary is not tested at all, so the test stops here instead of
  // reading a length of 0 from the map.
  ASSERT_TRUE(lengthOfSize.count(kMaxLogBytes) && lengthOfSize.count(kMaxLogBytes + 1)) << "no exact sizes found";
  const QString exact = noise(lengthOfSize[kMaxLogBytes], 11);
  const FittedRuntimeLog whole = fitRuntimeLog(header, {}, exact, kMaxLogBytes);
  EXPECT_EQ(whole.text, exact);
  EXPECT_EQ(whole.omittedBytes, 0);
  const QString over = noise(lengthOfSize[kMaxLogBytes + 1], 11);
  const FittedRuntimeLog cut = fitRuntimeLog(header, {}, over, kMaxLogBytes);
  // The noise holds no newline, so the log is a single line and cutting at lines leaves none of
  // it. It is plain ASCII, so its length in characters equals the bytes omitted.
  EXPECT_EQ(cut.omittedBytes, over.size());
  EXPECT_EQ(cut.omittedLines, 1);
  EXPECT_TRUE(cut.text.startsWith("=== 运行日志过大，已省略较早的")) << cut.text.left(80).toStdString();
  EXPECT_FALSE(cut.text.contains(over.left(64))) << "a line is kept whole or not at all";

  cached_ = report(1);
  auto s = service();
  // The in-app entries are not shortened: if they alone compress to more than 2 MiB, the upload
  // ends with the message for the user.
  const QList<Log> huge{{LogLevel::info, "[APP] " + noise(2'900'000, 5), "2027-01-03 01:00:00"}};
  const LogUploadResult r = test::waitRethrow(s->uploadDiagnosticLogs(huge));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "日志文件过大，请清理后重试");
  EXPECT_TRUE(posts_.empty());
}

// An old runtime log far over the limit (the earlier generation of an older
// build): the newest lines that fit go, cut at a line, after a line that
// says how much was left out; the number dialog is told so.
TEST_F(LogUploadServiceTest, AnOldLogOverTheLimitSendsItsNewestLinesAndSaysSo) {
  cached_ = report(1);
  QString runtime;
  int lines = 0;
  // Plain ASCII, so characters and bytes agree. Each line gets noise from its own number as seed;
  // with one seed for all, the lines would repeat, compress to very little and never reach the
  // limit.
  while (runtime.size() < 5'000'000) {
    ++lines;
    runtime += QStringLiteral("[t] [INFO] line %1 ").arg(lines) + noise(90, quint32(lines)) + u'\n';
  }
  runtimeLog_ = &runtime;
  auto s = service();
  std::vector<qint64> told;
  SupportSendDialogs dialogs;
  dialogs.logs = [] { return QList<Log>(); };
  dialogs.confirm = [](bool) -> QCoro::Task<bool> { co_return true; };
  dialogs.stillShown = [] { return true; };
  dialogs.showProgress = [] {};
  dialogs.hideProgress = [] {};
  // Takes the number of bytes left out, so the dialog can tell the user that the log was
  // shortened.
  dialogs.showLogNumber = [&told](QString, qint64 omitted) -> QCoro::Task<> {
    told.push_back(omitted);
    co_return;
  };
  dialogs.notice = [](QString) {};
  test::LogCapture captured;
  test::waitRethrow(s->sendToSupport(report(1), dialogs));
  runtimeLog_ = nullptr;
  ASSERT_EQ(posts_.size(), 1u) << "the upload is made";
  ASSERT_EQ(told.size(), 1u);
  EXPECT_GT(told[0], 0);
  const QString text =
      gunzip(QByteArray::fromBase64(QByteArray::fromStdString(posts_[0].body["log_data"].get<std::string>())));
  EXPECT_LE(QByteArray::fromBase64(QByteArray::fromStdString(posts_[0].body["log_data"].get<std::string>())).size(),
            kMaxLogBytes);
  // The marker line in the log must carry the same number as the dialog was given.
  const qsizetype marker = text.indexOf("=== 运行日志过大，已省略较早的 " + QString::number(told[0]) + " 字节（");
  ASSERT_GT(marker, 0);
  // The text right after the marker's line is the first one kept, and it has to begin like a whole
  // line, not somewhere within one.
  const QString firstKept = text.mid(text.indexOf(u'\n', marker) + 1, 20);
  EXPECT_TRUE(firstKept.startsWith("[t] [INFO] line ")) << "cut at a line: " << firstKept.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("[t] [INFO] line %1 ").arg(lines))) << "the newest line is there";
  EXPECT_FALSE(text.contains("[t] [INFO] line 1 ")) << "the oldest is not";
  EXPECT_TRUE(captured.contains("[log-upload] runtime log shortened to fit"));
  EXPECT_FALSE(logShortenedText(told[0]).isEmpty());
}

TEST_F(LogUploadServiceTest, WhatTheServiceAnswersBecomesTheResultRecord) {
  cached_ = report(1);
  struct Case {
    const char* name;
    int code;
    const char* data;
    bool ok;
    QString text;
  };
  // The result's text is the number on success and the message otherwise. Any log_id counts,
  // whatever its shape, but an answer with code 0 and no log_id is a failure all the same, because
  // the user would have no number to pass on.
  const Case cases[] = {
      {"number", 0, R"({"log_id":"LOG-7"})", true, "LOG-7"},
      {"a number of another shape is still a success", 0, R"({"log_id":"R-7"})", true, "R-7"},
      {"no log_id", 0, R"({})", false, "未知"},
      {"no data", 0, "null", false, "未知"},
      {"service error", 503, "null", false, "失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer_.code = c.code;
    answer_.message = c.code == 0 ? "ok" : "失败";
    answer_.data = Json::parse(c.data);
    const LogUploadResult r = test::waitRethrow(service()->uploadDiagnosticLogs({}));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.text(), c.text);
  }
  // A request that never ends is given up.
  postTakes_ = 10min;
  auto s = service();
  auto hanging = s->uploadDiagnosticLogs({});
  // Five posts come from the rows above, so the sixth is the hanging one. The clock may be moved
  // only once the request is out: the time limit for the request would otherwise not have begun
  // when the minute passes.
  ASSERT_TRUE(test::eventually([&] { return posts_.size() == 6u; }, 20s));
  // A minute is far less than the ten the post would take, so the end can come just from the
  // service's own limit.
  clock_.advance(60s);
  const LogUploadResult r = test::waitRethrow(std::move(hanging));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "请求超时，请稍后重试");
}

TEST_F(LogUploadServiceTest, SignedOutOnlyTheReportGoesWithoutTheBearer) {
  signedIn_ = false;
  answer_.data = Json::parse(R"({"report_id":"RPT-3"})");
  auto s = service();
  QStringList notices;
  bool askedSignedIn = true;
  SupportSendDialogs d;
  d.logs = [] { return logs(); };
  // The question is told whether the user is signed in. The variable starts as true, so the false
  // expected later must come from this call.
  d.confirm = [&](bool signedIn) -> QCoro::Task<bool> {
    askedSignedIn = signedIn;
    co_return true;
  };
  d.stillShown = [] { return true; };
  d.showProgress = [] {};
  d.hideProgress = [] {};
  d.showLogNumber = [](QString, qint64) -> QCoro::Task<> { co_return; };
  d.notice = [&](QString text) { notices << text; };
  DiagnosticReport shown = report(1);
  // The secret is placed in the report, the one thing that is sent when signed out, to show that
  // this route is cleaned like the bundle.
  shown.items[0].detail = "token=access-CANARY-token";
  test::waitRethrow(s->sendToSupport(shown, d));
  EXPECT_FALSE(askedSignedIn);
  ASSERT_EQ(posts_.size(), 1u);
  EXPECT_EQ(posts_[0].path, "/client-api/v1/system/diagnostic-report");
  EXPECT_FALSE(posts_[0].authenticated);
  EXPECT_FALSE(posts_[0].body.contains("log_data"));
  EXPECT_FALSE(QString::fromStdString(posts_[0].body.dump()).contains("CANARY"));
  EXPECT_EQ(notices, QStringList{"报告已发送，编号: RPT-3"});
  EXPECT_EQ(s->lastResult(), "RPT-3");
  // The busy flag has to be cleared at the end, as the same service is used for the next send.
  EXPECT_FALSE(s->busy());

  // The service accepts the report but names no number, and this counts as a failed send. The
  // request itself was made, which explains the two posts at the end.
  answer_.data = Json::parse(R"({})");
  test::waitRethrow(s->sendToSupport(shown, d));
  EXPECT_EQ(notices.last(), "发送失败，请稍后重试");
  // Without a report on the page nothing happens.
  test::waitRethrow(s->sendToSupport(std::nullopt, d));
  EXPECT_EQ(posts_.size(), 2u);
}

// The diagnosis page's send answers the number it can name: the one the
// dialog showed, the one a signed-out send left, none on failure or
// without the service (and the tools page's upload says "未知" then).
TEST_F(LogUploadServiceTest, ThePagesSendAnswersTheNumberItCanNameAndNoneOtherwise) {
  AppContext* context = &home_.context();
  // Makes a fresh set of dialogs for each send, all noting their numbers in the list passed by
  // pointer, which therefore has to outlive the send.
  auto dialogs = [](QStringList* shown) {
    SupportSendDialogs d;
    d.logs = [] { return logs(); };
    d.confirm = [](bool) -> QCoro::Task<bool> { co_return true; };
    d.stillShown = [] { return true; };
    d.showProgress = [] {};
    d.hideProgress = [] {};
    d.showLogNumber = [shown](QString id, qint64) -> QCoro::Task<> {
      *shown << id;
      co_return;
    };
    d.notice = [](QString) {};
    return d;
  };
  QStringList shown;
  // No upload service is in the context yet: the page's send answers nothing and the tools page
  // gets a failed result, in both cases without a request.
  EXPECT_EQ(test::waitRethrow(sendReportFromPage(context, report(1), dialogs(&shown))), std::nullopt);
  const LogUploadResult none = test::waitRethrow(uploadDiagnosticLogsOf(context, logs()));
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.text(), "未知");
  EXPECT_TRUE(posts_.empty());

  context->install<LogUploadService>(service());
  EXPECT_EQ(test::waitRethrow(sendReportFromPage(context, report(1), dialogs(&shown))), "LOG-42");
  EXPECT_EQ(shown, QStringList{"LOG-42"}) << "the page's own dialog still shows it";
  EXPECT_EQ(test::waitRethrow(uploadDiagnosticLogsOf(context, logs())).text(), "LOG-42");

  signedIn_ = false;
  answer_.data = Json::parse(R"({"report_id":"RPT-3"})");
  // Signed out, the number comes from the report's own route and is handed back to the page just
  // like a log number.
  EXPECT_EQ(test::waitRethrow(sendReportFromPage(context, report(1), dialogs(&shown))), "RPT-3");
  // A failed send names nothing, not the earlier number.
  answer_.data = Json::parse(R"({})");
  EXPECT_EQ(test::waitRethrow(sendReportFromPage(context, report(1), dialogs(&shown))), std::nullopt);
}

}  // namespace
}  // namespace quorvex
