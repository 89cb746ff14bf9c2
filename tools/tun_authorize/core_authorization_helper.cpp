// QuorvexTunAuthorize: run as root through the system's authorization agent,
// it lets the installed proxy core create the TUN interface. It walks
// /usr/share/Quorvex/QuorvexCore one component at a time through open
// descriptors, never following a link, and checks that every folder on the
// way is root's and writable by nobody else and that the core is a single
// root:root file nobody else may write. Then, through the core's own
// descriptor, it sets mode 0755 (clearing any set-id bits) and the file
// capabilities cap_net_admin and cap_net_bind_service (permitted and
// effective), and reads everything back, by descriptor and by path, to
// prove the change landed on the file it checked.
//
// It takes no input: no arguments, no environment, no standard input.
// Success is silent; each failure writes one line to standard error and
// exits with the status of its phase. C library only.
//
// A test build (QUORVEX_TUN_AUTHORIZE_TEST_ROOT) takes one argument, the
// folder that stands in for "/".
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kCoreName = "QuorvexCore";
constexpr const char* kCorePath = "/usr/share/Quorvex/QuorvexCore";
constexpr const char* kCapabilityName = "security.capability";

#ifdef QUORVEX_TUN_AUTHORIZE_TEST_ROOT
constexpr int kExpectedArgc = 2;
#else
constexpr int kExpectedArgc = 1;
#endif

struct Folder {
  const char* name;
  const char* openPhase;
  const char* metadataPhase;
};
constexpr Folder kFolders[] = {
    {"usr", "usr-open", "usr-metadata"},
    {"share", "share-open", "share-metadata"},
    {"Quorvex", "parent-open", "parent-metadata"},
};

// The capability attribute in its revision 2 layout, little-endian words:
// magic and flags, then permitted and inheritable for capabilities 0-31
// and 32-63.
constexpr std::size_t kCapWords = XATTR_CAPS_SZ_2 / 4;
struct CapabilityBytes {
  unsigned char bytes[XATTR_CAPS_SZ_2];
};

void putLe32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

CapabilityBytes wantedCapabilities() {
  static_assert(CAP_TO_INDEX(CAP_NET_ADMIN) == 0 && CAP_TO_INDEX(CAP_NET_BIND_SERVICE) == 0);
  const std::uint32_t words[kCapWords] = {
      VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE,
      CAP_TO_MASK(CAP_NET_ADMIN) | CAP_TO_MASK(CAP_NET_BIND_SERVICE),  // permitted, low
      0,                                                               // inheritable, low
      0,                                                               // permitted, high
      0,                                                               // inheritable, high
  };
  CapabilityBytes out{};
  for (std::size_t i = 0; i < kCapWords; ++i) putLe32(out.bytes + 4 * i, words[i]);
  return out;
}

bool hasWantedCapabilities(int fd) {
  unsigned char got[XATTR_CAPS_SZ_3 + 8];
  const ssize_t n = fgetxattr(fd, kCapabilityName, got, sizeof got);
  const CapabilityBytes want = wantedCapabilities();
  return n == static_cast<ssize_t>(sizeof want.bytes) &&
         std::memcmp(got, want.bytes, sizeof want.bytes) == 0;
}

bool folderRule(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

bool coreRule(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == 0 && st.st_gid == 0 &&
         (st.st_mode & 022) == 0;
}

bool expectedMode(const struct stat& st) {
  return coreRule(st) && (st.st_mode & 07777) == 0755;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Descriptors are closed in the reverse order of opening.
class Descriptors {
 public:
  ~Descriptors() {
    for (int i = count_ - 1; i >= 0; --i) close(fds_[i]);
  }
  void keep(int fd) { fds_[count_++] = fd; }

 private:
  int fds_[6] = {};
  int count_ = 0;
};

int fail(const char* phase, int code) {
  const int error = errno;
  std::fprintf(stderr, "[tun-auth-helper] phase=%s code=%d errno=%d path=%s\n", phase, code, error,
               kCorePath);
  return code;
}

int authorize(const char* rootPath) {
  Descriptors open_;

  const int rootFd = open(rootPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rootFd < 0) return fail("root-open", 12);
  open_.keep(rootFd);
  struct stat rootSt {};
  if (fstat(rootFd, &rootSt) != 0) return fail("root-open", 12);
  if (!folderRule(rootSt)) return fail("root-metadata", 13);

  int folderFd[3] = {-1, -1, -1};
  struct stat folderSt[3] = {};
  int parent = rootFd;
  for (int i = 0; i < 3; ++i) {
    folderFd[i] = openat(parent, kFolders[i].name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd[i] < 0) return fail(kFolders[i].openPhase, 12);
    open_.keep(folderFd[i]);
    if (fstat(folderFd[i], &folderSt[i]) != 0) return fail(kFolders[i].openPhase, 12);
    if (!folderRule(folderSt[i])) return fail(kFolders[i].metadataPhase, 13);
    parent = folderFd[i];
  }
  const int productFd = folderFd[2];

  const int coreFd = openat(productFd, kCoreName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (coreFd < 0) return fail("core-open", 14);
  open_.keep(coreFd);
  struct stat coreSt {};
  if (fstat(coreFd, &coreSt) != 0) return fail("core-open", 14);
  if (!coreRule(coreSt)) return fail("core-metadata", 15);

  // The permission change, on the checked file's own descriptor.
  const CapabilityBytes caps = wantedCapabilities();
  if (fchmod(coreFd, 0755) != 0) return fail("chmod", 16);
  if (fsetxattr(coreFd, kCapabilityName, caps.bytes, sizeof caps.bytes, 0) != 0)
    return fail("chmod", 16);

  struct stat afterFd {};
  if (fstat(coreFd, &afterFd) != 0 || !sameFile(afterFd, coreSt) || !expectedMode(afterFd) ||
      !hasWantedCapabilities(coreFd))
    return fail("fd-readback", 17);

  struct stat byPath {};
  if (fstatat(productFd, kCoreName, &byPath, AT_SYMLINK_NOFOLLOW) != 0)
    return fail("path-readback", 18);
  if (!sameFile(byPath, afterFd) || !expectedMode(byPath)) return fail("path-replaced", 19);
  // The attribute of the file the name leads to now.
  const int againFd = openat(productFd, kCoreName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (againFd < 0) return fail("path-readback", 18);
  open_.keep(againFd);
  struct stat againSt {};
  if (fstat(againFd, &againSt) != 0) return fail("path-readback", 18);
  if (!sameFile(againSt, afterFd) || !hasWantedCapabilities(againFd))
    return fail("path-replaced", 19);

  struct stat folderByPath[3] = {};
  parent = rootFd;
  for (int i = 0; i < 3; ++i) {
    if (fstatat(parent, kFolders[i].name, &folderByPath[i], AT_SYMLINK_NOFOLLOW) != 0)
      return fail("parent-readback", 18);
    parent = folderFd[i];
  }
  for (int i = 0; i < 3; ++i)
    if (!sameFile(folderByPath[i], folderSt[i])) return fail("parent-replaced", 19);
  for (int i = 0; i < 3; ++i)
    if (!folderRule(folderByPath[i])) return fail("parent-replaced", 19);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (getuid() != 0 || geteuid() != 0 || getgid() != 0 || getegid() != 0)
    return fail("identity", 10);
  if (argc != kExpectedArgc) return fail("argc", 11);
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) return fail("sigpipe", 10);
#ifdef QUORVEX_TUN_AUTHORIZE_TEST_ROOT
  return authorize(argv[1]);
#else
  (void)argv;
  return authorize("/");
#endif
}
