/*
 * Gives the rule editor its checks and wording: it warns about a rule that is risky or has no
 * effect, turns pasted text into rule lines, and produces the labels, sentences and
 * per-application advice shown beside a rule. Risk checks combine small IPv4 parsers with two
 * fixed lists of sites and top-level labels, and the first check that applies supplies the text.
 * Bulk parsing leaves kind guessing and validation to the rule helpers, and keeps faulty lines
 * with an error attached. Nothing here stores or applies a rule. Apart from constant lists and
 * compiled patterns no state is kept, and texts are localised on each call.
 */
#include "profiles/user_rule_checks.h"

#include <QRegularExpression>
#include <array>
#include <map>

#include "config_build/user_rule.h"
#include "l10n/localized_message.h"

namespace quorvex {

namespace {

std::optional<std::array<int, 4>> ipv4Parts(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return std::nullopt;
  std::array<int, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const QString& p = parts[i];
    // The three-character cap keeps toInt far from overflow, and the digit test below rejects
    // signs, spaces and non-ASCII digits that a number parser might let through. Leading zeros are
    // accepted and read as decimal, so "010" is 10.
    if (p.isEmpty() || p.size() > 3) return std::nullopt;
    for (QChar c : p)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int v = p.toInt();
    if (v > 255) return std::nullopt;
    out[static_cast<size_t>(i)] = v;
  }
  return out;
}

// A network as a host-order number plus prefix length. Both builders leave the bits beyond the
// prefix at zero, and bypassCoversRange relies on that when it compares a masked address with base
// directly.
struct Ipv4Range {
  quint32 base = 0;
  int prefix = 32;
};

std::optional<Ipv4Range> ipv4Range(const QString& text) {
  const QString t = text.trimmed();
  const qsizetype slash = t.indexOf(QLatin1Char('/'));
  const auto parts = ipv4Parts(slash < 0 ? t : t.left(slash));
  if (!parts) return std::nullopt;
  int prefix = 32;
  if (slash >= 0) {
    bool ok = false;
    prefix = t.mid(slash + 1).toInt(&ok);
    if (!ok || prefix < 0 || prefix > 32) return std::nullopt;
  }
  quint32 address = 0;
  for (int v : *parts) address = (address << 8) | static_cast<quint32>(v);
  // Prefix 0 needs its own case because shifting a 32-bit value by 32 is undefined in C++. For
  // prefix 24 the shift is 8 and the mask is 0xFFFFFF00.
  const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
  return Ipv4Range{address & mask, prefix};
}

// The desktop's wildcard form of whole octets ("192.168.*", the default
// bypass list's). A partial octet ("172.2*") is not read as a range.
std::optional<Ipv4Range> wildcardRange(const QString& text) {
  const QString t = text.trimmed();
  if (!t.endsWith(QLatin1String(".*"))) return std::nullopt;
  // Removing the two characters ".*" leaves the fixed octets: "192.168.*" becomes "192.168", two
  // parts, so the prefix is 16 and the padded address is 192.168.0.0.
  QStringList parts = t.chopped(2).split(QLatin1Char('.'));
  // With four octets before the star there is nothing left for it to stand for, and the prefix
  // would reach 32, so "1.2.3.4.*" is refused.
  if (parts.size() > 3) return std::nullopt;
  const int prefix = 8 * int(parts.size());
  while (parts.size() < 4) parts << QStringLiteral("0");
  // Octets are validated only after padding, so ipv4Parts can insist on four parts. It also
  // catches a lone ".*", whose single part is empty.
  const auto octets = ipv4Parts(parts.join(QLatin1Char('.')));
  if (!octets) return std::nullopt;
  quint32 address = 0;
  for (int v : *octets) address = (address << 8) | static_cast<quint32>(v);
  // No mask is needed: the octets beyond the prefix are the zeros added by the padding.
  return Ipv4Range{address, prefix};
}

}  // namespace

// Bare lower-case domains, compared with already lower-cased patterns, so a new entry must be
// lower-case too. Order matters where several entries match, because ruleRiskWarning names the
// first one. The list is built once and handed out by reference.
const QStringList& wellKnownProxySites() {
  static const QStringList sites = {
      QStringLiteral("google.com"),    QStringLiteral("youtube.com"),  QStringLiteral("github.com"),
      QStringLiteral("twitter.com"),   QStringLiteral("x.com"),        QStringLiteral("facebook.com"),
      QStringLiteral("instagram.com"), QStringLiteral("wikipedia.org"), QStringLiteral("openai.com"),
      QStringLiteral("chatgpt.com"),   QStringLiteral("discord.com"),  QStringLiteral("telegram.org"),
      QStringLiteral("whatsapp.com")};
  return sites;
}

// Labels without a dot, matched against the whole pattern: "com" is found here, "example.com" is
// not. Entries must be lower-case.
const QStringList& commonTopLevelLabels() {
  static const QStringList labels = {
      QStringLiteral("com"), QStringLiteral("net"), QStringLiteral("org"), QStringLiteral("cn"),
      QStringLiteral("io"),  QStringLiteral("co"),  QStringLiteral("cc"),  QStringLiteral("me"),
      QStringLiteral("us"),  QStringLiteral("uk")};
  return labels;
}

// Tests the address before an optional slash, octet by octet. Text that is not a dotted quad, such
// as a domain, gives false. Loopback addresses (127.x.x.x) are not in the set and give false as
// well.
bool isDesktopDefaultDirectAddress(const QString& text) {
  const qsizetype slash = text.indexOf(QLatin1Char('/'));
  const auto parts = ipv4Parts(slash < 0 ? text : text.left(slash));
  if (!parts) return false;
  const int a = (*parts)[0];
  const int b = (*parts)[1];
  if (a == 10) return true;
  if (a == 172 && b >= 16 && b <= 31) return true;
  if (a == 192 && b == 168) return true;
  if (a == 100 && b >= 64 && b <= 127) return true;
  if (a == 169 && b == 254) return true;
  if (a >= 224 && a <= 239) return true;
  // What remains is the single broadcast address; other addresses starting with 255 do not count.
  return *parts == std::array<int, 4>{255, 255, 255, 255};
}

// True when one single bypass entry contains the whole range; two entries that cover it only
// together do not count. Entries that are neither an address, a CIDR range nor a whole-octet
// wildcard are skipped, and an unreadable range gives false.
bool bypassCoversRange(const QStringList& bypass, const QString& range) {
  const auto wanted = ipv4Range(range);
  if (!wanted) return false;
  for (const QString& entry : bypass) {
    std::optional<Ipv4Range> covering = ipv4Range(entry);
    if (!covering) covering = wildcardRange(entry);
    // A longer prefix means a smaller network, which cannot contain the wanted one: a /24 entry
    // never covers a /16 range.
    if (!covering || covering->prefix > wanted->prefix) continue;
    const quint32 mask = covering->prefix == 0 ? 0 : ~quint32(0) << (32 - covering->prefix);
    if ((wanted->base & mask) == covering->base) return true;
  }
  return false;
}

// Returns at most one warning, from the first check that applies: range already direct, top-level
// label, short keyword, incomplete domain, well-known site sent direct. Moving a check changes
// which text the user sees. Without desktopLan the first check is skipped. None means no warning,
// not that the pattern is valid.
std::optional<QString> ruleRiskWarning(UserRuleMatch match, const QString& pattern,
                                       UserRuleTarget target,
                                       const std::optional<DesktopLanFacts>& desktopLan) {
  // The trimmed lower-case copy is for comparing; most messages quote the pattern as the user
  // typed it.
  const QString p = pattern.trimmed().toLower();
  if (p.isEmpty() || match == UserRuleMatch::process) return std::nullopt;
  // The desktop sends these ranges to the local network only through TUN's
  // route exclusions or the system proxy's bypass list; otherwise the rule
  // is what makes them go direct, and saying it adds nothing would mislead.
  if (desktopLan && match == UserRuleMatch::ipcidr && isDesktopDefaultDirectAddress(pattern) &&
      (desktopLan->tunOn || bypassCoversRange(desktopLan->bypass, pattern)))
    return localizedMessage("This range already goes to the local network on the desktop, so this rule "
               "changes nothing here.\n\nIf you use the same rules on a phone or an older "
               "client, you can still save it: those platforms are not affected.",
               "rulesRiskDesktopLan");
  // Suffix and exact rules both expect a domain name, so the top-level and missing-dot checks
  // apply to these two kinds only.
  const bool domain = match == UserRuleMatch::suffix || match == UserRuleMatch::exact;
  if (domain && commonTopLevelLabels().contains(p))
    return localizedMessage("\"{x}\" is a top-level domain and matches almost every site. Use a full domain "
               "instead, for example example.com.",
               "rulesRiskTopLevel", {pattern});
  // Three characters or fewer bring the warning whatever the target: "goo" is warned about, "goog"
  // goes on to the later checks.
  if (match == UserRuleMatch::keyword && p.size() < 4)
    return localizedMessage("The keyword \"{x}\" is too short and hits many unrelated addresses. Match the "
               "full domain with \"Include subdomains\" instead.",
               "rulesRiskShortKeyword", {pattern});
  // A name without a dot is reported only if it is the first label of a listed site: "google"
  // suggests google.com. Other single labels, such as an intranet host name, pass through without
  // a warning.
  if (domain && !p.contains(QLatin1Char('.'))) {
    for (const QString& site : wellKnownProxySites())
      if (p == site.section(QLatin1Char('.'), 0, 0))
        return localizedMessage("\"{x}\" is not a full domain and will not take effect. Did you mean {y}? "
                   "Try {y} instead.",
                   "rulesRiskIncompleteDomain", {pattern, site});
  }
  // Only the direct target is checked against the sites; sending them to the proxy or blocking
  // them brings no warning here.
  if (target == UserRuleTarget::direct) {
    for (const QString& site : wellKnownProxySites()) {
      bool hit = false;
      switch (match) {
        case UserRuleMatch::suffix:
          // The added dot keeps the match on a label boundary: "docs.google.com" hits google.com,
          // while "linux.com" does not hit x.com although its text ends that way.
          hit = p == site || p.endsWith(QLatin1Char('.') + site);
          break;
        case UserRuleMatch::exact:
          // An exact rule touches one host, so only the listed domain itself counts and
          // "docs.google.com" brings no warning.
          hit = p == site;
          break;
        case UserRuleMatch::keyword:
          // The test runs the other way round from the suffix case: the keyword must occur inside
          // the site, so "tube" hits youtube.com.
          hit = p.size() >= 3 && site.contains(p);
          break;
        // Address ranges end up here and never hit; process rules have already returned at the
        // top.
        default:
          break;
      }
      if (hit)
        return localizedMessage("Sending sites like {x} direct makes them unreachable in mainland China; "
                   "they normally need the proxy.\n\nOnly do this when you are **sure** your "
                   "network is special (for example a company line that already reaches them).",
                   "rulesRiskDirectSite", {site});
    }
  }
  return std::nullopt;
}

// Turns pasted text into one ParsedRuleLine per usable line, in input order. Blank lines, "#"
// comments and a lone mark only raise the ignored count. A line that fails validation is still
// added, with its error set, so a caller must look at error before using the pattern.
ParsedRuleText parseBulkRules(const QString& text, UserRuleTarget defaultTarget) {
  // A run of breaks is one separator, so CRLF does not yield an extra empty piece between lines. A
  // break at the very start or end of the text still yields one, which is counted as ignored.
  static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
  ParsedRuleText out;
  for (const QString& piece : text.split(breaks)) {
    QString rest = piece.trimmed();
    if (rest.isEmpty() || rest.startsWith(QLatin1Char('#'))) {
      ++out.ignored;
      continue;
    }
    // A leading mark overrides the default for its own line only: "+" proxy, "-" direct, "!"
    // reject. "-example.com" and "- example.com" both give a direct rule for example.com.
    UserRuleTarget target = defaultTarget;
    const QChar mark = rest.front();
    if (mark == QLatin1Char('+') || mark == QLatin1Char('-') || mark == QLatin1Char('!')) {
      target = mark == QLatin1Char('+')   ? UserRuleTarget::proxy
               : mark == QLatin1Char('-') ? UserRuleTarget::direct
                                          : UserRuleTarget::reject;
      rest = rest.mid(1).trimmed();
      if (rest.isEmpty()) {
        ++out.ignored;
        continue;
      }
    }
    // One address per line; a note after it starts with "#". Anything else
    // after a space is not silently cut off ("bad value here" is no "bad").
    static const QRegularExpression space(QStringLiteral("\\s"));
    bool severalWords = false;
    // The text is trimmed, so a gap can't be at position 0, and -1 means a single word. In
    // "example.com # office" the gap is at 11 and the rest starts with "#", so "example.com"
    // remains. A "#" with no space before it is not cut off.
    if (const qsizetype gap = rest.indexOf(space); gap > 0) {
      if (rest.mid(gap).trimmed().startsWith(QLatin1Char('#')))
        rest = rest.left(gap);
      else
        severalWords = true;
    }
    ParsedRuleLine line;
    // The raw text is taken after the mark and the note are removed, so it is not the full line as
    // pasted.
    line.raw = rest;
    // The kind is guessed from the cleaned text and then passed to the validation, so the mark has
    // to be stripped before this point.
    line.match = guessRuleInputKind(rest);
    line.target = target;
    const RuleInputCheck check = validateRuleInput(rest, line.match);
    line.pattern = check.value;
    // The several-words error takes precedence over the validator's own, since it names the
    // likelier cause; the general format text is used only when the validator gives none.
    if (severalWords)
      line.error = localizedMessage("One address per line; this line has several words", "rulesBulkOneAddress");
    else if (!check.ok)
      line.error = check.error.value_or(localizedMessage("Invalid format", "rulesFormatError"));
    out.lines.push_back(std::move(line));
  }
  return out;
}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// kind. A value outside the cases falls through to an empty string.
QString ruleMatchLabel(UserRuleMatch match) {
  switch (match) {
    case UserRuleMatch::suffix:
      return localizedMessage("Include subdomains", "rulesMatchSuffix");
    case UserRuleMatch::exact:
      return localizedMessage("This domain only", "rulesMatchExact");
    case UserRuleMatch::keyword:
      return localizedMessage("Contains keyword", "rulesMatchKeyword");
    case UserRuleMatch::ipcidr:
      return localizedMessage("IP or range", "rulesMatchIpCidr");
    case UserRuleMatch::process:
      return localizedMessage("By application", "rulesMatchProcess");
  }
  return {};
}

// Labels the target alone; describeUserRule uses separate verb phrases, because these texts do not
// fit inside a sentence.
QString ruleTargetLabel(UserRuleTarget target) {
  switch (target) {
    case UserRuleTarget::direct:
      return localizedMessage("Go direct", "rulesTargetDirect");
    case UserRuleTarget::proxy:
      return localizedMessage("Use the proxy", "rulesTargetProxy");
    case UserRuleTarget::reject:
      return localizedMessage("Block", "rulesTargetReject");
  }
  return {};
}

// Builds one sentence from the value and a verb phrase chosen by target. In English, "example.com"
// as a suffix rule for the proxy reads "example.com and all its subdomains use the proxy". The
// value is inserted as given, without validation.
QString describeUserRule(const QString& value, UserRuleMatch match, UserRuleTarget target) {
  const QString w = target == UserRuleTarget::reject  ? localizedMessage("are blocked", "rulesVerbReject")
                    : target == UserRuleTarget::proxy ? localizedMessage("use the proxy", "rulesVerbProxy")
                                                      : localizedMessage("go direct", "rulesVerbDirect");
  switch (match) {
    case UserRuleMatch::suffix:
      return localizedMessage("{x} and all its subdomains {y}", "rulesDescribeSuffix", {value, w});
    case UserRuleMatch::exact:
      return localizedMessage("Requests to {x} alone (not its subdomains) {y}", "rulesDescribeExact", {value, w});
    case UserRuleMatch::keyword:
      return localizedMessage("Addresses containing \"{x}\" {y}", "rulesDescribeKeyword", {value, w});
    case UserRuleMatch::ipcidr:
      return localizedMessage("IPs in {x} {y}", "rulesDescribeIpCidr", {value, w});
    case UserRuleMatch::process:
      // Blocking a process has a sentence of its own that takes only the value, so the verb phrase
      // is not used for it.
      if (target == UserRuleTarget::reject)
        return localizedMessage("The process {x} is cut off from the network", "rulesDescribeProcessReject",
                   {value});
      return localizedMessage("All traffic of the application {x}: {y}", "rulesDescribeProcess", {value, w});
  }
  return {};
}

namespace {

// One row of the advice table: which process names it recognises and what renderAdvice puts into
// the texts. Which fields are used depends on the category; a browser row, for instance, leaves
// the name empty because its texts mention none.
struct AdviceTemplate {
  ProcessAdviceCategory category;
  QString name;       // the product, or the label of a multi-component kind
  QString runtime;    // ide only
  // Read for electron rows only, where it selects the note on missing images and videos in place
  // of the one on child processes.
  bool mediaNote = false;
  // Bare names in lower case, since the look-up lower-cases its input and compares exactly.
  // Desktop executables and mobile package names stand side by side.
  QStringList processes;
};

// Turns a table row into the severity, title and body to show. Body paragraphs are joined by a
// blank line. A category without a case here would come back with only its category filled in, so
// a new one needs its own branch.
ProcessAdvice renderAdvice(const AdviceTemplate& t) {
  ProcessAdvice a;
  a.category = t.category;
  const QString sep = QStringLiteral("\n\n");
  switch (t.category) {
    case ProcessAdviceCategory::ide:
      a.severity = ProcessAdviceSeverity::advice;
      a.title = localizedMessage("{x}'s own network use is covered", "rulesAdviceCoveredTitle", {t.name});
      // An empty runtime selects the wording that names no separate process, as for CLion and
      // DataGrip. With one, as in the PyCharm row, the text names `python.exe`.
      a.body = (t.runtime.isEmpty()
                    ? localizedMessage("Programs run with Run/Debug in {x} are separate processes; this rule "
                          "does not match them.",
                          "rulesAdviceIdeRun", {t.name})
                    : localizedMessage("Programs run with Run/Debug in {x} are usually separate `{y}` "
                          "processes; this rule does not match them.",
                          "rulesAdviceIdeRunRuntime", {t.name, t.runtime})) +
               sep +
               localizedMessage("Prefer: set up your company's domain suffixes and ranges under \"Manage "
                   "internal network\"; it is more precise and affects less.",
                   "rulesAdviceIdePrefer");
      // The alternative is a ready-made rule on the runtime's process name, such as
      // PROCESS-NAME,java.exe,DIRECT, so it is added only when the runtime is known.
      if (!t.runtime.isEmpty())
        a.body += sep + localizedMessage("Alternative: add `PROCESS-NAME,{x},DIRECT` on its own, but every "
                            "`{x}` program on this computer then goes direct, which is a "
                            "large side effect.",
                            "rulesAdviceIdeAlternative", {t.runtime});
      break;
    case ProcessAdviceCategory::editor:
      a.severity = ProcessAdviceSeverity::advice;
      a.title = localizedMessage("{x}'s own network use is covered", "rulesAdviceCoveredTitle", {t.name});
      a.body = localizedMessage("If `git`, `node`, `npm`, `python` and other commands you run in the terminal "
                   "need to reach the internal network directly, they are separate processes "
                   "and this rule does not match them.",
                   "rulesAdviceEditorBody") +
               sep +
               localizedMessage("Use \"Manage internal network\" with domains and ranges instead.",
                   "rulesAdviceEditorPrefer");
      break;
    case ProcessAdviceCategory::electron:
      a.severity = ProcessAdviceSeverity::info;
      a.title = localizedMessage("{x}'s main process is covered", "rulesAdviceElectronTitle", {t.name});
      a.body = localizedMessage("The usual process name of {x} was recognised. This rule matches only a "
                   "process of exactly this name.",
                   "rulesAdviceElectronBody", {t.name}) +
               sep +
               (t.mediaNote
                    ? localizedMessage("Note: if images or videos fail to arrive, that is most likely an "
                          "upstream CDN compatibility problem unrelated to application rules; "
                          "this rule will not fix it.",
                          "rulesAdviceMediaNote")
                    : localizedMessage("If the rule does not take effect, the application often has oddly "
                          "named child processes; check the process that actually sends in "
                          "the system's task manager.",
                          "rulesAdviceChildNote"));
      break;
    case ProcessAdviceCategory::multiComponent:
      a.severity = ProcessAdviceSeverity::info;
      a.title = localizedMessage("The usual process name of {x} was recognised", "rulesAdviceMultiTitle",
                    {t.name});
      a.body = localizedMessage("This rule matches only the one process you entered.",
                   "rulesAdviceMultiBody") +
               sep +
               localizedMessage("Note: such software usually has several background components (updater, "
                   "cloud sync, IPC helpers) running under other executable names. To cover "
                   "all of its network activity, add each component separately.",
                   "rulesAdviceMultiNote");
      break;
    case ProcessAdviceCategory::browser:
      a.severity = ProcessAdviceSeverity::warning;
      a.title = localizedMessage("Sending a whole browser direct may cut you off from restricted sites",
                    "rulesAdviceBrowserTitle");
      a.body = localizedMessage("Adding the whole browser to \"Go direct\" takes the proxy away from it. "
                   "Unless you are sure, add the sites that need the proxy under \"These use "
                   "the proxy\" instead.",
                   "rulesAdviceBrowserBody");
      break;
  }
  return a;
}

// The table behind lookupProcessAdvice. The small builders fix the category and leave the fields
// it does not use empty. Rows are searched from the top, so a process name listed twice would get
// the advice of the earlier row.
std::vector<AdviceTemplate> adviceTemplates() {
  using C = ProcessAdviceCategory;
  auto ide = [](const char* name, const char* runtime, QStringList names) {
    return AdviceTemplate{C::ide, QString::fromUtf8(name), QString::fromUtf8(runtime), false,
                          std::move(names)};
  };
  auto editor = [](const char* name, QStringList names) {
    return AdviceTemplate{C::editor, QString::fromUtf8(name), {}, false, std::move(names)};
  };
  // Takes a QString where the two builders above take plain text, because several application
  // names are localised.
  auto app = [](QString name, bool media, QStringList names) {
    return AdviceTemplate{C::electron, std::move(name), {}, media, std::move(names)};
  };
  // The label is placed inside a sentence, so it carries its own article: "The usual process name
  // of a PDF reader was recognised".
  auto multi = [](QString label, QStringList names) {
    return AdviceTemplate{C::multiComponent, std::move(label), {}, false, std::move(names)};
  };
  return {
      ide("IDEA", "java.exe", {"idea64.exe", "idea.exe", "idea"}),
      ide("PyCharm", "python.exe", {"pycharm64.exe", "pycharm.exe", "pycharm"}),
      ide("WebStorm", "node.exe", {"webstorm64.exe", "webstorm.exe", "webstorm"}),
      ide("PhpStorm", "php.exe", {"phpstorm64.exe", "phpstorm.exe", "phpstorm"}),
      ide("CLion", "", {"clion64.exe", "clion.exe", "clion"}),
      ide("GoLand", "go.exe", {"goland64.exe", "goland.exe", "goland"}),
      ide("Rider", "dotnet.exe", {"rider64.exe", "rider.exe", "rider"}),
      ide("RubyMine", "ruby.exe", {"rubymine64.exe", "rubymine.exe", "rubymine"}),
      ide("DataGrip", "", {"datagrip64.exe", "datagrip.exe", "datagrip"}),
      editor("VSCode", {"code.exe", "code"}),
      editor("Cursor", {"cursor.exe", "cursor"}),
      editor("Sublime", {"sublime_text.exe", "sublime_text", "subl"}),
      app(localizedMessage("Feishu", "rulesAppFeishu"), true, {"feishu.exe", "feishu"}),
      app(QStringLiteral("Lark"), true,
          {"lark.exe", "lark", "com.ss.android.lark", "com.larksuite.lark"}),
      app(localizedMessage("WeCom", "rulesAppWeCom"), false, {"wxwork.exe", "wxwork", "com.tencent.wework"}),
      app(localizedMessage("DingTalk", "rulesAppDingTalk"), false,
          {"dingtalk.exe", "dingtalk", "com.alibaba.android.rimet"}),
      app(localizedMessage("WeChat", "rulesAppWeChat"), false, {"wechat.exe", "wechat", "com.tencent.mm"}),
      app(QStringLiteral("QQ"), false, {"qq.exe", "qq", "com.tencent.mobileqq"}),
      app(localizedMessage("Baidu Netdisk", "rulesAppBaiduNetdisk"), false,
          {"baidunetdisk.exe", "baidunetdiskhost.exe", "baidunetdisk", "com.baidu.netdisk"}),
      app(QStringLiteral("OneDrive"), false, {"onedrive.exe", "onedrive", "com.microsoft.skydrive"}),
      AdviceTemplate{C::browser, {}, {}, false,
                     {"chrome.exe", "chrome", "msedge.exe", "msedge", "firefox.exe", "firefox",
                      "brave.exe", "brave", "com.android.chrome", "org.mozilla.firefox",
                      "com.brave.browser", "com.microsoft.emmx"}},
      multi(localizedMessage("a PDF reader", "rulesAppPdfReader"), {"acrobat.exe", "acrord32.exe", "acrobat"}),
      multi(localizedMessage("an image editor", "rulesAppImageEditor"),
            {"photoshop.exe", "illustrator.exe", "photoshop", "illustrator"}),
      multi(localizedMessage("a creative suite", "rulesAppCreativeSuite"), {"creativecloud.exe"}),
      multi(localizedMessage("a document editor", "rulesAppDocumentEditor"), {"winword.exe"}),
      multi(localizedMessage("a spreadsheet editor", "rulesAppSpreadsheet"), {"excel.exe"}),
      multi(localizedMessage("a presentation editor", "rulesAppPresentation"), {"powerpnt.exe"}),
      multi(localizedMessage("a mail client", "rulesAppMailClient"), {"outlook.exe"}),
      multi(localizedMessage("a notes app", "rulesAppNotes"), {"onenote.exe"}),
  };
}

}  // namespace

// Accepts a bare process name or a full path, quoted or not and in any letter case, and returns
// the advice for the first row listing it. None means the program is not in the table. The match
// is on the whole name, so "code-insiders" does not find "code".
std::optional<ProcessAdvice> lookupProcessAdvice(const QString& text) {
  QString name = text.trimmed();
  if (name.isEmpty()) return std::nullopt;
  // Both separators are tried, so Windows and Unix paths work on either system. With neither
  // present both searches give -1 and the name stays whole.
  const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) name = name.mid(cut + 1);
  auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
  // Quotes go after the path is cut, because a quoted path keeps only its closing quote by then:
  // "C:\Apps\idea64.exe" in quotes is now idea64.exe with one quote at the end. Each end is
  // therefore handled separately.
  if (!name.isEmpty() && isQuote(name.front())) name.remove(0, 1);
  // Emptiness is tested again because a lone quote character was already removed by the step
  // before, and back() on an empty string is not allowed.
  if (!name.isEmpty() && isQuote(name.back())) name.chop(1);
  name = name.toLower();
  // Built per look-up: the texts follow the current language.
  for (const AdviceTemplate& t : adviceTemplates())
    if (t.processes.contains(name)) return renderAdvice(t);
  return std::nullopt;
}

}  // namespace quorvex
