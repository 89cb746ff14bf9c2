// The font configuration and the fonts' list read ahead on workers: the
// interface thread may use the fonts while they run, and all end with the
// same families;
// the interface family's file is in memory after it, even when it was not.
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFontDatabase>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QFontMetrics>
#include <vector>

#include "ui_common/theme/font_warmup.h"
#include "ui_common/theme/theme.h"

namespace quorvex::test {
namespace {

// Bounded, so a warm-up that never ends fails the case instead of holding it.
bool finishesSoon(const QFuture<void>& future) {
  for (int i = 0; i < 1000 && !future.isFinished(); ++i) QThread::msleep(10);
  return future.isFinished();
}

TEST(FontWarmup, TheInterfaceThreadMeasuresTextWhileTheReadsRunAndAgainAfter) {
  QFuture<void> reading = warmFontConfiguration();
  QFuture<void> listing = warmFontDatabase();
  // Text measured at once, racing the workers' reads and the fonts' list.
  const QFont interfaceFont(QString::fromLatin1(kUiFontFamily));
  EXPECT_GT(QFontMetrics(interfaceFont).horizontalAdvance(QStringLiteral("Quorvex 中文")), 0);
  ASSERT_TRUE(finishesSoon(reading));
  ASSERT_TRUE(finishesSoon(listing));
  EXPECT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(kUiFontFamily)));
  // The list again once the fonts are in use: it answers at once.
  EXPECT_TRUE(finishesSoon(warmFontDatabase()));
  // A second warm-up after the fonts were used is harmless.
  warmFontConfiguration().waitForFinished();
  EXPECT_GT(QFontMetrics(interfaceFont).horizontalAdvance(QStringLiteral("Quorvex")), 0);
}

// The file `config` (none: the current one) gives for the interface family.
QByteArray interfaceFontFile(FcConfig* config) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kUiFontFamily));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  QByteArray file;
  FcChar8* path = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<char*>(path);
  if (match) FcPatternDestroy(match);
  return file;
}

// How many of the file's first `pages` pages are in the page cache.
int residentPages(const QByteArray& file, int pages) {
  const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  ::fstat(fd, &st);
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t length = std::min<size_t>(size_t(st.st_size), size_t(pages) * size_t(page));
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return -1;
  std::vector<unsigned char> resident((length + page - 1) / page);
  int count = -1;
  if (::mincore(map, length, resident.data()) == 0) {
    count = 0;
    for (unsigned char r : resident) count += r & 1;
  }
  ::munmap(map, length);
  return count;
}

// A copy of the interface family's file that only this process knows of
// (others' mappings of the installed one would keep it in memory), made the
// fonts' only folder before the process's first font configuration read.
TEST(FontWarmup, TheInterfaceFamilysFileIsInMemoryAfterTheReadEvenWhenItWasNot) {
  FcConfig* system = FcInitLoadConfigAndFonts();
  const QByteArray installed = system ? interfaceFontFile(system) : QByteArray();
  if (system) FcConfigDestroy(system);
  if (installed.isEmpty() || !QFileInfo(QString::fromLocal8Bit(installed)).fileName().contains("CJK"))
    GTEST_SKIP() << "the interface family is not installed";
  QTemporaryDir dir;
  // The cache outside the fonts' folder, which it would otherwise change.
  ASSERT_TRUE(QDir(dir.path()).mkpath("fonts"));
  const QString copy = dir.filePath("fonts/" + QFileInfo(QString::fromLocal8Bit(installed)).fileName());
  ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(installed), copy));
  QFile conf(dir.filePath("fonts.conf"));
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write(QStringLiteral("<?xml version=\"1.0\"?><fontconfig><dir>%1/fonts</dir><cachedir>%1/cache</cachedir></fontconfig>")
                 .arg(dir.path())
                 .toUtf8());
  conf.close();
  qputenv("FONTCONFIG_FILE", QFile::encodeName(conf.fileName()));
  // The folder's font cache made now, so the configuration read finds it
  // and need not read the file itself.
  FcConfig* own = FcConfigCreate();
  ASSERT_TRUE(FcConfigParseAndLoad(own, reinterpret_cast<const FcChar8*>(QFile::encodeName(conf.fileName()).constData()), FcTrue));
  ASSERT_TRUE(FcConfigBuildFonts(own));
  FcConfigDestroy(own);
  // The copy's pages written out, then dropped from memory.
  const QByteArray path = QFile::encodeName(copy);
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::fdatasync(fd);
  ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ::close(fd);
  if (residentPages(path, 4) == 4) GTEST_SKIP() << "the file cannot be dropped from memory here";

  warmFontConfiguration().waitForFinished();
  if (interfaceFontFile(nullptr) != path) GTEST_SKIP() << "the fonts were configured before this case";
  EXPECT_EQ(residentPages(path, 4), 4);
}

}  // namespace
}  // namespace quorvex::test
