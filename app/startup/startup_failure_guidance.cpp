// The guidance texts of the start-up failure screen, by category. Each cause
// and step carries the platforms it is shown on.
#include "startup/startup_failure_guidance.h"

namespace quorvex {

namespace {

// Both pointers refer to string literals, which live as long as the program. The texts are UTF-8
// and must be converted with fromUtf8.
struct Tagged {
  const char* tag;  // "any", "desktop", "mobile" or a platform name
  const char* text;
};

// One category's advice. Title and summary carry no tag and so read the same on all platforms;
// causes and steps are narrowed by filtered() when asked for.
struct Guidance {
  StartupErrorCategory category;
  const char* title;
  const char* summary;
  std::vector<Tagged> causes;
  // Order counts, since filtered() keeps it and a step may point to its neighbour: the second step
  // of sqliteRuntimeUnavailable sends the user on to the next one. The texts carry no numbers of
  // their own.
  std::vector<Tagged> steps;
};

// The rows are built on the first call and shared by reference afterwards. Each causes and steps
// list holds at least one "any" entry, so no list comes out empty, even for a platform the tags
// don't mention; keep that when editing a row.
const std::vector<Guidance>& table() {
  using C = StartupErrorCategory;
  static const std::vector<Guidance> rows = {
      {C::permissionDenied,
       "没有访问权限",
       "系统拒绝了应用读写自己的数据；通常是杀毒软件或权限策略导致。",
       {{"windows", "杀毒软件 / EDR 把数据目录放进了\"受保护文件夹\"或扫描期间锁定了文件"},
        {"windows", "账户被组策略 / MDM 限制写注册表（影响 clash:// 协议注册）"},
        {"macos", "隐私设置中\"完全磁盘访问\"或\"文件与文件夹\"权限未授权"},
        {"linux", "文件系统挂载为只读，或被 SELinux / AppArmor 拦截"},
        {"any", "应用安装目录或数据目录的权限被手动改过"}},
       {{"windows",
         "打开杀毒软件，把应用数据目录加入信任名单；360 / 火绒用户记得也把\"实时监控\"暂时关一下试试"},
        {"macos", "打开\"系统设置 → 隐私与安全性 → 完全磁盘访问\"，把本应用打勾"},
        {"linux", "检查数据目录所属用户与权限：`ls -ld <data>` 应当属于当前用户"},
        {"any", "尝试使用管理员 / sudo 运行一次，确认是否权限问题"},
        {"any", "若仍无法解决，复制下方\"诊断信息\"联系客服"}}},
      {C::fileCorruption,
       "本地数据文件已损坏",
       "应用在启动时读到一份不完整的本地文件；通常是上次断电或系统崩溃所致。",
       {{"any", "上一次关机 / 关闭应用时电脑突然断电或蓝屏"},
        {"windows", "杀毒软件在写入过程中\"修复\"了我们的文件"},
        {"any", "云盘 / 同步盘 把数据目录纳入了同步范围，写入时被截断"}},
       {{"any", "打开数据文件夹，备份后删除提示中的损坏文件，再重新启动应用"},
        {"any", "若数据目录在 OneDrive / iCloud / 坚果云路径下，请把应用搬出同步范围"},
        {"any", "复制下方\"诊断信息\"联系客服，我们可以协助找回部分配置"}}},
      {C::fileLocked,
       "另一个进程正占用应用数据",
       "应用文件被其它程序持有，无法打开。",
       {{"any", "上一次的应用进程未完全退出，仍在后台运行"},
        {"windows", "杀毒软件正在扫描我们的文件，扫描期间文件被锁"},
        {"any", "云同步客户端正在同步同名文件"}},
       {{"windows", "打开任务管理器，结束所有同名进程后再启动一次"},
        {"macos", "打开\"活动监视器\"，搜索应用名结束所有相关进程"},
        {"linux", "执行 `pkill -f <app-binary>` 后重试"},
        {"any", "稍等 1 分钟，让杀毒软件完成扫描后再启动"}}},
      {C::diskFull,
       "磁盘空间不足",
       "系统盘已满，应用无法写入新的本地数据。",
       {{"any", "系统盘剩余空间已不足以创建应用所需的数据文件"}},
       {{"windows", "清理回收站、临时文件，或在\"设置 → 系统 → 存储\"中运行清理建议"},
        {"macos", "清理\"废纸篓\"，或在\"关于本机 → 储存空间\"中查看占用"},
        {"any", "腾出至少 500 MB 空间后再启动应用"}}},
      {C::pathNotFound,
       "找不到应用数据目录",
       "系统未能给应用分配到自己的数据目录。",
       {{"any", "应用安装路径中存在中文 / 特殊符号，部分平台对此敏感"},
        {"any", "账户配置文件损坏，导致 %APPDATA% / ~/Library 等系统目录被重定向到不可写位置"},
        {"windows", "组策略将 %APPDATA% 重定向到了不存在的网络位置"}},
       {{"any", "尝试把应用重新安装到一个全英文路径下"},
        {"any", "使用一个新建的本地账户登录系统，再启动应用试试"},
        {"any", "复制下方\"诊断信息\"联系客服"}}},
      {C::databaseSchemaMismatch,
       "本地数据需要刷新一次",
       "本次启动读到的数据库格式与当前版本不一致。重启应用后会自动恢复使用，原数据已保留在数据文件夹中。",
       {{"any", "之前安装过更新版本的客户端，把数据写入到了同一个目录后又降级回旧版本"},
        {"any", "从其它分支 / 衍生客户端复制过 database.sqlite"},
        {"any", "上次升级过程中数据库写入到一半发生了断电"}},
       {{"any",
         "点击按钮里最后那个\"…\"（更多操作），选择\"退出\"，再次启动即可自动恢复正常使用"},
        {"any", "原数据已自动保存在数据文件夹中，若需要找回之前的自定义规则 / 脚本，请联系客服"},
        {"any", "如果你手上有数据库备份文件，也可以在数据文件夹中手动替换 database.sqlite 后再重启"}}},
      {C::legacyDataIncompatible,
       "旧版本数据迁移失败",
       "从老版本拷贝过来的数据应用无法识别。",
       {{"any", "老版本的数据文件已经损坏"}, {"any", "老版本与当前版本之间存在不兼容的格式变更"}},
       {{"any", "应用会跳过损坏的迁移项继续启动，使用过程中如发现配置丢失请重新登录"},
        {"any", "如果旧数据非常重要，请先复制诊断信息联系客服后再继续操作"}}},
      {C::missingDependency,
       "应用文件不完整",
       "本次启动找不到必要的运行时组件，通常是安装过程被打断。",
       {{"any", "安装包下载过程中被中断或被杀毒软件删除了部分文件"},
        {"windows", "杀毒软件把 dll / exe 当作可疑文件移入了隔离区"},
        {"linux", "系统缺少必要的共享库（libc / libsqlite3 等）"}},
       {{"any", "从官网重新下载完整安装包并覆盖安装"},
        {"windows", "若被杀毒软件隔离，请到隔离区还原文件并加入信任"}}},
      {C::unknown,
       "应用启动遇到未知问题",
       "我们没能识别这次启动失败的具体原因，请把诊断信息发给客服。",
       {{"any", "可能是一种我们尚未见过的环境问题"}},
       {{"any", "点击下方\"复制诊断信息\"，把内容发给客服，我们会一对一协助处理"},
        {"desktop", "如果急用，可以尝试重启电脑后再次启动应用"},
        {"mobile", "如果急用，可以先退出应用再重新打开；仍不行可以重启设备"}}},
      {C::sqliteRuntimeUnavailable,
       "数据库组件缺失或不兼容",
       "应用未能加载兼容的数据库组件，本次无法继续启动。请不要删除数据文件夹里的文件。",
       {{"any", "安装目录里的 sqlite3.dll 被删除、移走，或安装没有完成。"},
        {"any", "安全软件可能隔离了 sqlite3.dll。"},
        {"any", "数据库组件版本不兼容，或无法加载。"}},
       {{"any", "点「打开安装目录」，查看里面是否有 sqlite3.dll。"},
        {"any", "如果安全软件提示隔离了 sqlite3.dll，先不用去隔离区还原，直接按下一步覆盖安装。"},
        {"any",
         "从官网下载完整安装包，直接运行覆盖安装，不需要先卸载；使用便携版的，请重新解压完整的压缩包。"},
        {"any",
         "重新打开应用。如果安全软件又隔离了安装目录里的 sqlite3.dll，可以在安全软件里只把这个文件恢复并设为信任，不需要关闭防护。整个过程不需要删除数据文件夹里的任何文件。"},
        {"any", "如果还是打不开，点「复制诊断信息」发给客服。"}}},
  };
  return rows;
}

// Decides whether one entry is shown. On "linux" the tags "any", "desktop" and "linux" pass, while
// "mobile", "windows" and "macos" do not.
bool shownOn(const char* tag, const QString& platform) {
  const QString t = QString::fromUtf8(tag);
  if (t == QLatin1String("any")) return true;
  // The group tags are resolved through these fixed names, so supporting another platform means
  // adding it here, or its users miss the "desktop" or "mobile" entries.
  const bool desktop = platform == QLatin1String("windows") ||
                       platform == QLatin1String("macos") || platform == QLatin1String("linux");
  const bool mobile = platform == QLatin1String("android") || platform == QLatin1String("ios");
  if (t == QLatin1String("desktop")) return desktop;
  if (t == QLatin1String("mobile")) return mobile;
  // An exact, case-sensitive match: "Linux" would get nothing but the "any" entries.
  return t == platform;
}

// Keeps the table's order. The steps of fileLocked on "linux" shrink from four to two: the pkill
// command, then the advice to wait a minute.
QStringList filtered(const std::vector<Tagged>& items, const QString& platform) {
  QStringList out;
  for (const Tagged& item : items)
    if (shownOn(item.tag, platform)) out.append(QString::fromUtf8(item.text));
  return out;
}

}  // namespace

// Finds the category's row and narrows its lists to the platform. For missingDependency on "macos"
// this leaves one cause and one step, the "any" entries.
StartupGuidance genericStartupGuidance(StartupErrorCategory category, const QString& platform) {
  for (const Guidance& row : table()) {
    // The first matching row wins, so a second row for the same category would have no effect.
    if (row.category != category) continue;
    return {QString::fromUtf8(row.title), QString::fromUtf8(row.summary),
            filtered(row.causes, platform), filtered(row.steps, platform)};
  }
  // A category without a row gets the texts of the unknown one. That row has to stay in the table:
  // without it this call would recurse without end.
  return genericStartupGuidance(StartupErrorCategory::unknown, platform);
}

}  // namespace quorvex
