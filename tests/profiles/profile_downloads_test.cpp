/*
 * Runs subscription downloads against a local HTTP server and checks what ends up in the profile,
 * on disk and in the logs. updateProfileFromUrl fetches, validates and stores a configuration,
 * while getFileResponseForUrl only fetches, so its tests look at error kinds and logged text. The
 * server's routes each stand for one kind of answer, and the profile id is fixed so that repeated
 * downloads hit the same stored file. The last part drives ProfileList through saving and
 * deleting, and watches the selection and the stop callback.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "database/app_database.h"
#include "foundation/app_context.h"
#include "foundation/files/managed_temp.h"
#include "profiles/profile_http.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
#include "profiles_test_support.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "state/state_container.h"

namespace quorvex {
namespace {

using test::waitRethrow;

using LocalServer = test::LocalHttpServer;

class ProfileDownloadTest : public test::CoreHomeTest {
 protected:
  void SetUp() override {
    CoreHomeTest::SetUp();
    auto& s = server_.server();
    s.Get("/sub", [this](const httplib::Request& req, httplib::Response& res) {
      ++server_.hits;
      server_.lastAgent = req.get_header_value("User-Agent");
      res.set_header("subscription-userinfo", "upload=10; download=20; total=300; expire=1767225600");
      // The name is percent-encoded UTF-8 and decodes to 香港.yaml, the label expected below.
      res.set_header("content-disposition", "attachment; filename*=UTF-8''%E9%A6%99%E6%B8%AF.yaml");
      res.set_content(test::nodeConfig("hk").toStdString(), "text/yaml");
    });
    s.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(test::nodeConfig("plain").toStdString(), "text/yaml");
    });
    s.Get("/rejected", [](const httplib::Request&, httplib::Response& res) {
      std::string body = test::nodeConfig("x").toStdString();
      // 12 is the length of "type: select". The result is still well-formed YAML with an unknown
      // group type, so it must be refused for its meaning and not its syntax. If nodeConfig lost
      // that text, find would return npos and replace would throw.
      body.replace(body.find("type: select"), 12, "type: bogus");
      res.set_content(body, "text/yaml");
    });
    // /hop/n answers after n redirects: /hop/3 goes through 2 and 1 to 0, which serves a
    // configuration.
    s.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content(test::nodeConfig("hop").toStdString(), "text/yaml");
        return;
      }
      res.set_redirect(server_.url(QStringLiteral("/hop/%1").arg(n - 1)).toStdString());
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(64 * 1024, 'x'), "text/yaml");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      // A lone newline gives a successful answer whose body is not zero bytes long but holds no
      // configuration.
      res.set_content("\n", "text/yaml");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    startCore();
  }

  // An empty label lets the answer name the profile. The id decides the file, yamlPath(4242),
  // whatever the path or label.
  Profile urlProfile(const QString& path, const QString& label = {}) {
    Profile p;
    p.id = 4242;
    p.label = label;
    p.url = server_.url(path);
    return p;
  }
  // Counts only names that isManagedTempName recognises, so other files in the transient folder do
  // not disturb the check.
  QStringList leftoverTemps() {
    QStringList out;
    const QString folder = waitRethrow(resolveTransientFolder());
    for (const QString& name : test::fileNames(folder))
      if (isManagedTempName(name)) out << name;
    return out;
  }

  LocalServer server_;
};

TEST_F(ProfileDownloadTest, UrlProfileTakesItsLabelAndUsageFromTheAnswer) {
  const Profile stored = waitRethrow(updateProfileFromUrl(urlProfile("/sub")));
  EXPECT_EQ(stored.label, QStringLiteral("香港.yaml"));
  EXPECT_EQ(stored.subscriptionInfo, (SubscriptionInfo{10, 20, 300, 1767225600}));
  EXPECT_TRUE(stored.lastUpdateDate.has_value());
  EXPECT_TRUE(test::readBytes(yamlPath(4242)).contains("hk"));
  // The served name is a label only: nothing was written under it.
  EXPECT_FALSE(QFileInfo::exists(profilesDir() + QStringLiteral("/香港.yaml")));
  // The product's own name, then the token subscription servers look for.
  EXPECT_EQ(server_.lastAgent.rfind("Quorvex/v", 0), 0u) << server_.lastAgent;
  // The spaces are part of the search: the token must stand as a word of its own with something
  // after it.
  EXPECT_NE(server_.lastAgent.find(" clash.meta "), std::string::npos) << server_.lastAgent;
  EXPECT_TRUE(leftoverTemps().isEmpty());

  // An own label wins; without headers the usage is zero and the id labels it.
  EXPECT_EQ(waitRethrow(updateProfileFromUrl(urlProfile("/sub", QStringLiteral(" Mine ")))).label,
            QStringLiteral("Mine"));
  // The same id was stored just before with a label and usage of 10, 20 and 300. A zero usage and
  // the label 4242 show that neither is carried over from the earlier download.
  const Profile plain = waitRethrow(updateProfileFromUrl(urlProfile("/plain")));
  EXPECT_EQ(plain.label, QStringLiteral("4242"));
  EXPECT_EQ(plain.subscriptionInfo, (SubscriptionInfo{0, 0, 0, 0}));
}

TEST_F(ProfileDownloadTest, ARejectedDownloadLeavesTheStoredFileAlone) {
  waitRethrow(updateProfileFromUrl(urlProfile("/plain")));
  // Bytes of the good download, compared after each refusal to show that validation comes before
  // the stored file is replaced.
  const QByteArray before = test::readBytes(yamlPath(4242));
  try {
    waitRethrow(updateProfileFromUrl(urlProfile("/rejected")));
    FAIL() << "accepted";
  } catch (const ProfileFormatException& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("bogus"))) << e.message().toStdString();
  }
  EXPECT_EQ(test::readBytes(yamlPath(4242)), before);
  EXPECT_THROW(waitRethrow(updateProfileFromUrl(urlProfile("/empty"))), ProfileFormatException);
  EXPECT_EQ(test::readBytes(yamlPath(4242)), before);
  EXPECT_TRUE(leftoverTemps().isEmpty());
}

TEST(RedactedUrl, KeepsNoSecretsOfTheAddress) {
  // User info, query and fragment are dropped; host, port and path stay so that a log line remains
  // useful.
  EXPECT_EQ(redactedUrl(QStringLiteral("https://user:pw@sub.example:8443/api/sub?token=s3cret#frag")),
            QStringLiteral("https://sub.example:8443/api/sub"));
  // Text that does not parse as an address becomes a fixed placeholder, because echoing it could
  // still reveal the token.
  EXPECT_EQ(redactedUrl(QStringLiteral("not a url ?token=s3cret")), QStringLiteral("<url>"));
}

TEST_F(ProfileDownloadTest, FailedDownloadsLogTheAddressWithoutItsQuery) {
  const QString url = QStringLiteral("http://127.0.0.1:1/sub?token=s3cret");
  EXPECT_THROW(waitRethrow(getFileResponseForUrl(url)), ProfileDownloadError);
  try {
    waitRethrow(getFileResponseForUrl(url));
  } catch (const std::exception& e) {
    // The exception text is checked as well as the log, since callers may show or log it
    // themselves.
    EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(logs_->contains(QStringLiteral("getFileResponseForUrl error")));
  EXPECT_FALSE(logs_->contains(QStringLiteral("s3cret")));
}

TEST_F(ProfileDownloadTest, DownloadsAreBoundedAndConfinedToHttp) {
  auto& http = home_.context().service<ProfileHttp>();
  // Set on the service of this test's home. With a bound of 16 KiB the 64 KiB of /big are too
  // large, while the small configurations still pass.
  http.setMaxBodyBytes(16 * 1024);
  struct Case {
    const char* name;
    QString url;
    ProfileDownloadError::Kind kind;
  };
  // Six redirects, a 404 and an unreachable server share badResponse. The other two kinds separate
  // a body over the bound from an address whose scheme is not accepted.
  const std::vector<Case> cases = {
      {"too_many_redirects", server_.url("/hop/6"), ProfileDownloadError::Kind::badResponse},
      {"too_large", server_.url("/big"), ProfileDownloadError::Kind::tooLarge},
      {"http_error", server_.url("/missing"), ProfileDownloadError::Kind::badResponse},
      {"file_scheme", QStringLiteral("file:///etc/passwd"), ProfileDownloadError::Kind::refusedAddress},
      {"no_server", QStringLiteral("http://127.0.0.1:1/x"), ProfileDownloadError::Kind::badResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      waitRethrow(getFileResponseForUrl(c.url));
      ADD_FAILURE() << "downloaded";
    } catch (const ProfileDownloadError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.text().toStdString();
    }
  }
  EXPECT_FALSE(QFileInfo::exists(yamlPath(4242)));
  // Within the bound, redirects are followed.
  EXPECT_TRUE(waitRethrow(getFileResponseForUrl(server_.url("/hop/3"))).body.contains("hop"));
}

class ProfileListTest : public test::CoreHomeTest {
 protected:
  AppDatabase& db() { return home_.context().service<AppDatabase>(); }
  StateContainer state_;
};

TEST_F(ProfileListTest, DeletingTheOnlyCurrentProfileClearsTheSelectionAndStops) {
  startCore();
  int stops = 0;
  // The callback stands in for stopping the connection and only counts, so the test can tell a
  // change of selection from a real stop.
  ProfileList list(state_, db(), [&stops]() -> QCoro::Task<void> {
    ++stops;
    co_return;
  });
  Profile a;
  a.id = 11;
  a.label = QStringLiteral("A");
  // Copies the label "A" too, which makes the second save collide and become "A(1)".
  Profile b = a;
  b.id = 12;
  // Nothing is selected yet, so saving 11 selects it; saving 12 then leaves that selection alone.
  waitRethrow(list.saveProfileAndSelectIfNone(a));
  waitRethrow(list.saveProfileAndSelectIfNone(b));
  EXPECT_EQ(state_.currentProfileIdProvider.value(), 11);
  // Labels stay unique.
  EXPECT_EQ(state_.profilesProvider.value().at(1).label, QStringLiteral("A(1)"));
  // Saving a profile here supplies no configuration, so the file is written by hand to give
  // deleteProfile something to remove.
  test::writeBytes(yamlPath(11), test::nodeConfig());

  // Deleting the current profile while another remains moves the selection to 12 without a stop.
  // Only the next deletion, which leaves no profile, clears the selection and stops once.
  waitRethrow(list.deleteProfile(11));
  EXPECT_EQ(state_.currentProfileIdProvider.value(), 12);
  EXPECT_FALSE(QFileInfo::exists(yamlPath(11)));
  EXPECT_EQ(stops, 0);

  waitRethrow(list.deleteProfile(12));
  EXPECT_EQ(state_.currentProfileIdProvider.value(), std::nullopt);
  EXPECT_TRUE(state_.profilesProvider.value().isEmpty());
  EXPECT_EQ(stops, 1);
  // Polled because the provider's list can be empty before the database has caught up; the test
  // does not assume the row is gone as soon as deleteProfile returns.
  ASSERT_TRUE(test::spinUntil([&] {
    return waitRethrow(db().profilesAccessor().profilesInOrder()).isEmpty();
  }));
}

}  // namespace
}  // namespace quorvex
