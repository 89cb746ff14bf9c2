// The authorization helper over a real tree: a temporary folder stands in
// for "/" (the test build takes it as its argument), with usr/share/Quorvex
// and the core below it. Changing owners and setting capabilities needs
// root, so these cases are skipped for other users.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A status of -1 means there is no exit code: the pipes failed or the program died from a signal.
// In the child, 98 stands for a failed execve and 99 for a failed change of user, so neither looks
// like one of the helper's codes 10 to 15.
struct HelperRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads until every write end of the pipe is closed or read fails, then closes fd, so the caller
// must not use it again.
std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, std::size_t(n));
  close(fd);
  return s;
}

// Runs `program` with `args`; `asUid` drops to that user and group first.
HelperRun runProgram(const std::string& program, const std::vector<std::string>& args,
                     int asUid = -1) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // Groups go first and the user last: after setresuid the process no longer has the right to
    // change its groups.
    if (asUid >= 0 && (setgroups(0, nullptr) != 0 || setresgid(asUid, asUid, asUid) != 0 ||
                       setresuid(asUid, asUid, asUid) != 0))
      _exit(99);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    execve(program.c_str(), argv.data(), envp);
    // _exit, not exit: the forked copy must not run the test program's exit handlers or flush its
    // buffered output a second time.
    _exit(98);
  }
  // The parent's copies of the write ends must go before drain, which would otherwise wait for an
  // end of file that never comes.
  close(out[1]);
  close(err[1]);
  HelperRun r;
  r.out = drain(out[0]);
  r.err = drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string errorLine(const std::string& phase, int code) {
  return "[tun-auth-helper] phase=" + phase + " code=" + std::to_string(code) +
         " errno=";  // the number depends on the failing call
}

// Spells out the security.capability attribute as 20 bytes, five 32-bit words with the lowest byte
// first: flags, then permitted and inheritable for the low and for the high capabilities. Bits 12
// and 10 give 0x1400, stored as 00 14 00 00; the inheritable words stay zero.
std::vector<unsigned char> wantedCapability() {
  const std::uint32_t words[5] = {VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE,
                                  (1u << CAP_NET_ADMIN) | (1u << CAP_NET_BIND_SERVICE), 0, 0, 0};
  std::vector<unsigned char> bytes;
  for (std::uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(w >> (8 * i)));
  return bytes;
}

// An absent attribute and a failed call both give an empty vector, which the tests read as no
// capabilities.
std::vector<unsigned char> capabilityOf(const fs::path& file) {
  unsigned char buf[64];
  const ssize_t n = getxattr(file.c_str(), "security.capability", buf, sizeof buf);
  return n > 0 ? std::vector<unsigned char>(buf, buf + n) : std::vector<unsigned char>{};
}

class HelperTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "the authorization helper's phases need root (owners and capabilities "
                      "of a real tree); run the tests as root to cover them";
    char pattern[] = "/tmp/tun-authorize-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ / "root";
    fs::create_directories(product());
    // Set explicitly, because the umask may have removed bits when the folders were created, and
    // the helper checks these modes. base_ itself keeps the 0700 of mkdtemp.
    for (const fs::path& p : {root_, root_ / "usr", root_ / "usr/share", product()})
      ASSERT_EQ(chmod(p.c_str(), 0755), 0);
    const int fd = open(core().c_str(), O_CREAT | O_WRONLY | O_EXCL, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "core", 4), 4);
    close(fd);
    ASSERT_EQ(chmod(core().c_str(), 0755), 0);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, where base_ is still empty and there is nothing to
    // remove.
    if (!base_.empty()) fs::remove_all(base_);
  }

  fs::path product() const { return root_ / "usr/share/Quorvex"; }
  fs::path core() const { return product() / "QuorvexCore"; }
  HelperRun authorize() const {
    return runProgram(QUORVEX_TUN_AUTHORIZE_TEST_ROOT_PROGRAM, {root_});
  }

  fs::path base_;
  fs::path root_;
};

TEST_F(HelperTest, GivesTheCoreItsCapabilitiesSilently) {
  struct Case {
    const char* name;
    std::function<void(HelperTest&)> prepare;
  } cases[] = {
      {"plain 0755 core", [](HelperTest&) {}},
      // The set-id form of earlier versions is replaced.
      {"core at 06755", [](HelperTest& t) { ASSERT_EQ(chmod(t.core().c_str(), 06755), 0); }},
      // A folder's group is not examined.
      {"product folder of another group",
       [](HelperTest& t) { ASSERT_EQ(chown(t.product().c_str(), 0, 1000), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh tree: this removes the previous one, and SetUp sets base_ and root_
    // anew. The framework's own TearDown removes the last.
    TearDown();
    SetUp();
    c.prepare(*this);
    const HelperRun r = authorize();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    struct stat st {};
    ASSERT_EQ(lstat(core().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(capabilityOf(core()), wantedCapability());
  }
  // Running it again changes nothing and still succeeds.
  EXPECT_EQ(authorize().status, 0);
  EXPECT_EQ(capabilityOf(core()), wantedCapability());
}

TEST_F(HelperTest, RefusesEveryBrokenLinkOfThePath) {
  // Each case breaks one link and leaves those before it intact, so the phase names the first
  // check that fails. Code 12 is a folder that does not open, 13 a folder with the wrong owner or
  // mode; 14 and 15 are the open and metadata checks of the core.
  struct Case {
    const char* phase;
    int code;
    std::function<void(HelperTest&)> prepare;
  } cases[] = {
      {"root-metadata", 13, [](HelperTest& t) { chmod(t.root_.c_str(), 0777); }},
      {"root-metadata", 13, [](HelperTest& t) { chown(t.root_.c_str(), 1000, 0); }},
      {"usr-open", 12, [](HelperTest& t) { fs::rename(t.root_ / "usr", t.base_ / "elsewhere"); }},
      {"usr-metadata", 13, [](HelperTest& t) { chown((t.root_ / "usr").c_str(), 1000, 1000); }},
      {"share-open", 12,
       [](HelperTest& t) {
         // The link leads to the very folder that passes in its normal place, so the refusal comes
         // from the link itself, not from the target's owner or mode.
         fs::rename(t.root_ / "usr/share", t.base_ / "real-share");
         fs::create_directory_symlink(t.base_ / "real-share", t.root_ / "usr/share");
       }},
      {"share-metadata", 13, [](HelperTest& t) { chmod((t.root_ / "usr/share").c_str(), 0757); }},
      {"parent-open", 12, [](HelperTest& t) { fs::remove_all(t.product()); }},
      {"parent-metadata", 13, [](HelperTest& t) { chmod(t.product().c_str(), 0775); }},
      {"core-open", 14, [](HelperTest& t) { fs::remove(t.core()); }},
      {"core-open", 14,
       [](HelperTest& t) {
         fs::rename(t.core(), t.base_ / "real-core");
         fs::create_symlink(t.base_ / "real-core", t.core());
       }},
      {"core-metadata", 15,
       [](HelperTest& t) { fs::create_hard_link(t.core(), t.product() / "second-name"); }},
      {"core-metadata", 15, [](HelperTest& t) { chown(t.core().c_str(), 0, 1); }},
      {"core-metadata", 15, [](HelperTest& t) { chown(t.core().c_str(), 1000, 0); }},
      {"core-metadata", 15, [](HelperTest& t) { chmod(t.core().c_str(), 0775); }},
      {"core-metadata", 15,
       [](HelperTest& t) {
         // A directory does open under the core's name, so the metadata check refuses it and not
         // core-open.
         fs::remove(t.core());
         fs::create_directory(t.core());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    TearDown();
    SetUp();
    c.prepare(*this);
    const HelperRun r = authorize();
    EXPECT_EQ(r.status, c.code);
    EXPECT_EQ(r.err.rfind(errorLine(c.phase, c.code), 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with(" path=/usr/share/Quorvex/QuorvexCore\n")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line only";
    EXPECT_EQ(r.out, "");
    // Nothing was changed.
    if (fs::is_regular_file(fs::symlink_status(core()))) {
      EXPECT_TRUE(capabilityOf(core()).empty());
    }
  }
}

TEST_F(HelperTest, TakesNoArgumentAndOnlyRoot) {
  // The installed program: any argument, even an empty one, is refused.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{""}, std::vector<std::string>{"/"}}) {
    const HelperRun r = runProgram(QUORVEX_TUN_AUTHORIZE, args);
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.err,
              "[tun-auth-helper] phase=argc code=11 errno=0 "
              "path=/usr/share/Quorvex/QuorvexCore\n");
  }
  const HelperRun extra = runProgram(QUORVEX_TUN_AUTHORIZE_TEST_ROOT_PROGRAM, {root_, "x"});
  EXPECT_EQ(extra.status, 11);

  // Started by a normal user, without the agent.
  const fs::path copy = base_ / "helper";
  fs::copy_file(QUORVEX_TUN_AUTHORIZE, copy);
  // mkdtemp made base_ private to root; without 0755 the unprivileged user could not reach the
  // copy, and the run would end with 98.
  chmod(base_.c_str(), 0755);
  chmod(copy.c_str(), 0755);
  const HelperRun user = runProgram(copy, {}, 65534);
  EXPECT_EQ(user.status, 10);
  EXPECT_EQ(user.err.rfind(errorLine("identity", 10), 0), 0u) << user.err;
  EXPECT_TRUE(capabilityOf(core()).empty());
}

}  // namespace
