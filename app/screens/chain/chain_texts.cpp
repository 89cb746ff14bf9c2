#include "screens/chain/chain_texts.h"

#include "l10n/localized_message.h"

namespace quorvex::chain_text {

QString chainPageTitle() { return localizedMessage(QStringLiteral("Chained proxy (custom exit)"), QStringLiteral("chainPageTitle")); }
QString chainIntroTitle() { return localizedMessage(QStringLiteral("Browse with your own exit IP"), QStringLiteral("chainIntroTitle")); }
QString chainIntroBody() { return localizedMessage(QStringLiteral("If you already have your own proxy or node, you can attach it behind our lines: websites you reach through the custom exit see your exit IP. Off by default; nothing else changes."), QStringLiteral("chainIntroBody")); }
QString chainSwitchOnTitle() { return localizedMessage(QStringLiteral("Chained proxy is on"), QStringLiteral("chainSwitchOnTitle")); }
QString chainSwitchOffTitle() { return localizedMessage(QStringLiteral("Turn on chained proxy"), QStringLiteral("chainSwitchOffTitle")); }
QString chainSwitchOnHint() { return localizedMessage(QStringLiteral("Pick \"🏠 自定义出口\" on the Proxies page (listed last by default).\n" "On a computer, turn on the virtual adapter (TUN) on the dashboard."), QStringLiteral("chainSwitchOnHint")); }
QString chainSwitchSavedHint() { return localizedMessage(QStringLiteral("An exit node is saved. Turning this on asks for confirmation first and does not change current connections at once."), QStringLiteral("chainSwitchSavedHint")); }
QString chainSwitchEmptyHint() { return localizedMessage(QStringLiteral("First enter your exit address below and save it, then come back and turn this on."), QStringLiteral("chainSwitchEmptyHint")); }
QString chainPurposeTitle() { return localizedMessage(QStringLiteral("What it does"), QStringLiteral("chainPurposeTitle")); }
QString chainPurposeBody() { return localizedMessage(QStringLiteral("The chained proxy uses the proxy or node you provide as the \"exit\". Traffic path: this device → our node → your exit node → the website; the website sees your exit node's IP, not ours.\n" "Traffic matching direct rules still goes direct. DNS keeps the current settings."), QStringLiteral("chainPurposeBody")); }
QString chainPurposeNote() { return localizedMessage(QStringLiteral("Off by default. Turning it on does not affect other lines; you can switch back to a normal line on the Proxies page at any time."), QStringLiteral("chainPurposeNote")); }
QString chainSavedTitle() { return localizedMessage(QStringLiteral("Saved exit node"), QStringLiteral("chainSavedTitle")); }
QString chainClear() { return localizedMessage(QStringLiteral("Clear"), QStringLiteral("chainClear")); }
QString chainRowType() { return localizedMessage(QStringLiteral("Protocol"), QStringLiteral("chainRowType")); }
QString chainRowAddress() { return localizedMessage(QStringLiteral("Address"), QStringLiteral("chainRowAddress")); }
QString chainRowLastTest() { return localizedMessage(QStringLiteral("Last test"), QStringLiteral("chainRowLastTest")); }
QString chainNotTested() { return localizedMessage(QStringLiteral("Not tested"), QStringLiteral("chainNotTested")); }
QString chainUdpWarnHttp() { return localizedMessage(QStringLiteral("This exit does not support UDP: with \"🏠 自定义出口\" chosen, some web pages, games and voice calls may go direct with your real IP. Save the SOCKS5 address your provider gives instead."), QStringLiteral("chainUdpWarnHttp")); }
QString chainUdpWarnOther() { return localizedMessage(QStringLiteral("UDP is not turned on in this configuration: with \"🏠 自定义出口\" chosen, some web pages, games and voice calls may go direct with your real IP. Paste the configuration again with udp set to true (add the line if missing) and save."), QStringLiteral("chainUdpWarnOther")); }
QString chainSecretNote() { return localizedMessage(QStringLiteral("※ For your safety, the password / UUID is never shown again; it is stored encrypted on this device. To change it, paste the node configuration again."), QStringLiteral("chainSecretNote")); }
QString chainPasteTitle() { return localizedMessage(QStringLiteral("Paste the exit configuration"), QStringLiteral("chainPasteTitle")); }
QString chainFromClipboard() { return localizedMessage(QStringLiteral("From clipboard"), QStringLiteral("chainFromClipboard")); }
QString chainPasteHint(const QString& x) { return localizedMessage(QStringLiteral("Only a single {x} node is supported, bare or as a whole block with proxies:. After saving, go back to the top and turn the switch on yourself."), QStringLiteral("chainPasteHint"), {x}); }
QString chainSave() { return localizedMessage(QStringLiteral("Save"), QStringLiteral("chainSave")); }
QString chainTest() { return localizedMessage(QStringLiteral("Test connection"), QStringLiteral("chainTest")); }
QString chainNotesTitle() { return localizedMessage(QStringLiteral("How to use"), QStringLiteral("chainNotesTitle")); }
QString chainNote1(const QString& x) { return localizedMessage(QStringLiteral("Protocols allowed: only {x}. hysteria / wireguard / reality / ssr / ss2022 and others are unstable in a chain and are disabled."), QStringLiteral("chainNote1"), {x}); }
QString chainNote2() { return localizedMessage(QStringLiteral("The entry (our node) is chosen automatically with the existing failover and is not affected."), QStringLiteral("chainNote2")); }
QString chainNote3() { return localizedMessage(QStringLiteral("When the exit is offline: switch to another line on the Proxies page; you do not need to turn this off."), QStringLiteral("chainNote3")); }
QString chainNote4() { return localizedMessage(QStringLiteral("On a computer, turn on the virtual adapter (TUN) on the dashboard. Without it, UDP of games, voice and similar apps may bypass the client."), QStringLiteral("chainNote4")); }
QString chainNote5() { return localizedMessage(QStringLiteral("SOCKS5 exits carry UDP by default: UDP handed to the exit (web pages, games, voice calls) is forwarded by the exit too; if that fails, the client does not switch to your real IP. The same holds for ss / trojan / vmess with udp set to true."), QStringLiteral("chainNote5")); }
QString chainNote6() { return localizedMessage(QStringLiteral("HTTP exits do not support UDP: those connections may go direct with your real IP, and saving warns you about it. When your provider offers both kinds of address, prefer SOCKS5."), QStringLiteral("chainNote6")); }
QString chainNote7() { return localizedMessage(QStringLiteral("Speed depends on your exit's upload bandwidth and stability."), QStringLiteral("chainNote7")); }
QString chainNote8(const QString& x) { return localizedMessage(QStringLiteral("Checking the exit IP: pick \"🏠 自定义出口\" on the Proxies page, then open {x} in a browser; if it shows your exit's IP, web traffic goes through the exit."), QStringLiteral("chainNote8"), {x}); }
QString chainNote9() { return localizedMessage(QStringLiteral("To stop: turn off the switch at the top; the saved exit can stay."), QStringLiteral("chainNote9")); }
QString chainBusy() { return localizedMessage(QStringLiteral("Still working on the previous action, please wait"), QStringLiteral("chainBusy")); }
QString chainSavedOff() { return localizedMessage(QStringLiteral("Saved. To use it, turn on \"Turn on chained proxy\" at the top"), QStringLiteral("chainSavedOff")); }
QString chainSavedApplied() { return localizedMessage(QStringLiteral("Saved, and the latest configuration was applied at once"), QStringLiteral("chainSavedApplied")); }
QString chainSavedApplyFailed(const QString& x) { return localizedMessage(QStringLiteral("Saved, but applying the configuration failed: {x}. Click the sync icon on the Proxies page, or restart the client and try again."), QStringLiteral("chainSavedApplyFailed"), {x}); }
QString chainNotSavedHttp() { return localizedMessage(QStringLiteral("This configuration was not saved. You can enter the SOCKS5 address from your provider above, click \"Fill in below\" and save again."), QStringLiteral("chainNotSavedHttp")); }
QString chainNotSavedOther() { return localizedMessage(QStringLiteral("This configuration was not saved. Set udp to true in it (add the line if missing) and save again; UDP is then handled by the exit too."), QStringLiteral("chainNotSavedOther")); }
QString chainSaveFailed(const QString& x) { return localizedMessage(QStringLiteral("Saving failed: {x}"), QStringLiteral("chainSaveFailed"), {x}); }
QString chainTestNeedNode() { return localizedMessage(QStringLiteral("Paste and save an exit node configuration first"), QStringLiteral("chainTestNeedNode")); }
QString chainTestNeedConnect() { return localizedMessage(QStringLiteral("Connect on the dashboard first, then test"), QStringLiteral("chainTestNeedConnect")); }
QString chainTestNeedSwitch() { return localizedMessage(QStringLiteral("Turn on \"Turn on chained proxy\" at the top first, then test"), QStringLiteral("chainTestNeedSwitch")); }
QString chainTesting() { return localizedMessage(QStringLiteral("Testing connectivity through the chain..."), QStringLiteral("chainTesting")); }
QString chainResaveToEnable() { return localizedMessage(QStringLiteral("This exit has to be saved again before it can be turned on: paste the configuration below again, save it and follow the UDP prompt."), QStringLiteral("chainResaveToEnable")); }
QString chainNoValidNode() { return localizedMessage(QStringLiteral("No valid exit node configuration is saved yet."), QStringLiteral("chainNoValidNode")); }
QString chainEnabledToast() { return localizedMessage(QStringLiteral("On: pick \"🏠 自定义出口\" on the Proxies page"), QStringLiteral("chainEnabledToast")); }
QString chainDisabledToast() { return localizedMessage(QStringLiteral("Off; the Proxies page is back as it was"), QStringLiteral("chainDisabledToast")); }
QString chainEnableApplyFailed(const QString& x) { return localizedMessage(QStringLiteral("The switch was recorded, but applying the configuration failed: {x}"), QStringLiteral("chainEnableApplyFailed"), {x}); }
QString chainDisableApplyFailed(const QString& x) { return localizedMessage(QStringLiteral("The switch is off, but syncing the configuration failed: {x}. Click the sync icon on the Proxies page, or restart the client and try again."), QStringLiteral("chainDisableApplyFailed"), {x}); }
QString chainSwitchWriteFailed(const QString& x) { return localizedMessage(QStringLiteral("Saving the switch failed: {x}. Please try again later."), QStringLiteral("chainSwitchWriteFailed"), {x}); }
QString chainCleared() { return localizedMessage(QStringLiteral("The chained proxy configuration was cleared"), QStringLiteral("chainCleared")); }
QString chainClearedApplyFailed(const QString& x) { return localizedMessage(QStringLiteral("The node configuration was cleared, but syncing the running configuration failed: {x}. Click the sync icon on the Proxies page, or restart the client and try again."), QStringLiteral("chainClearedApplyFailed"), {x}); }
QString chainClearIncomplete() { return localizedMessage(QStringLiteral("Could not confirm a complete removal: it is off for now, but traces may remain on disk and the configuration may come back after a restart. Click \"Clear\" again, or restart the client and try again."), QStringLiteral("chainClearIncomplete")); }
QString chainClearIncompleteApplyFailed(const QString& x) { return localizedMessage(QStringLiteral("Could not clear completely: traces may remain on disk and the running configuration could not be withdrawn ({x}). Switch back to a normal node first, then click the sync icon on the Proxies page."), QStringLiteral("chainClearIncompleteApplyFailed"), {x}); }
QString chainClipboardEmpty() { return localizedMessage(QStringLiteral("The clipboard is empty"), QStringLiteral("chainClipboardEmpty")); }
QString chainClipboardFailed() { return localizedMessage(QStringLiteral("Could not read the clipboard"), QStringLiteral("chainClipboardFailed")); }
QString chainUdpRiskTitleHttp() { return localizedMessage(QStringLiteral("HTTP exits do not support UDP"), QStringLiteral("chainUdpRiskTitleHttp")); }
QString chainUdpRiskTitleOther() { return localizedMessage(QStringLiteral("UDP is not turned on in this configuration"), QStringLiteral("chainUdpRiskTitleOther")); }
QString chainUdpRiskBodyHttp() { return localizedMessage(QStringLiteral("Some web pages, games and voice calls use UDP; with this exit they may go direct with your real IP.\n" "\n" "If your provider also gives a SOCKS5 address, use that instead: UDP is then forwarded by the exit too, and if that fails, the client does not switch to your real IP.\n" "\n" "On a computer, also turn on \"虚拟网卡 (TUN)\" on the dashboard."), QStringLiteral("chainUdpRiskBodyHttp")); }
QString chainUdpRiskBodyOther() { return localizedMessage(QStringLiteral("Some web pages, games and voice calls use UDP; right now they may go direct with your real IP.\n" "\n" "Set udp to true in the configuration (add the line if missing) and save: UDP is then forwarded by the exit too, and if that fails, the client does not switch to your real IP.\n" "\n" "On a computer, also turn on \"虚拟网卡 (TUN)\" on the dashboard."), QStringLiteral("chainUdpRiskBodyOther")); }
QString chainUdpRiskBack() { return localizedMessage(QStringLiteral("Go back and edit"), QStringLiteral("chainUdpRiskBack")); }
QString chainUdpRiskAccept() { return localizedMessage(QStringLiteral("Accept the risk and save"), QStringLiteral("chainUdpRiskAccept")); }
QString chainEnableTitle() { return localizedMessage(QStringLiteral("Turn on the chained proxy?"), QStringLiteral("chainEnableTitle")); }
QString chainEnableBody() { return localizedMessage(QStringLiteral("Once on, pick \"🏠 自定义出口\" on the Proxies page: traffic goes through our line first and leaves through your exit, so websites reached through it see your exit IP; if you do not pick it, nothing changes.\n" "\n" "• Speed depends on your exit's bandwidth;\n" "• When the exit is offline, switch to another line on the Proxies page;\n" "• Traffic matching direct rules still goes direct"), QStringLiteral("chainEnableBody")); }
QString chainEnableJoin() { return localizedMessage(QStringLiteral(";\n" ""), QStringLiteral("chainEnableJoin")); }
QString chainEnableEnd() { return localizedMessage(QStringLiteral("."), QStringLiteral("chainEnableEnd")); }
QString chainEnableNoUdpHttp() { return localizedMessage(QStringLiteral("• This exit does not support UDP: some web pages, games and voice calls may go direct with your real IP"), QStringLiteral("chainEnableNoUdpHttp")); }
QString chainEnableNoUdpOther() { return localizedMessage(QStringLiteral("• UDP is not turned on in this configuration: some web pages, games and voice calls may go direct with your real IP"), QStringLiteral("chainEnableNoUdpOther")); }
QString chainEnableConfirm() { return localizedMessage(QStringLiteral("Got it, turn on"), QStringLiteral("chainEnableConfirm")); }
QString chainDeleteTitle() { return localizedMessage(QStringLiteral("Clear the configured node"), QStringLiteral("chainDeleteTitle")); }
QString chainDeleteBody() { return localizedMessage(QStringLiteral("This deletes the saved exit node configuration (including the encrypted password / UUID) and turns the chained proxy switch off. Continue?"), QStringLiteral("chainDeleteBody")); }
QString chainQuickTitle() { return localizedMessage(QStringLiteral("SOCKS5 / HTTP quick fill"), QStringLiteral("chainQuickTitle")); }
QString chainQuickIntro() { return localizedMessage(QStringLiteral("Paste the one-line address from your provider here, check it after recognition and fill it in below. Already have a node configuration? Paste it straight into the box below."), QStringLiteral("chainQuickIntro")); }
QString chainQuickHint() { return localizedMessage(QStringLiteral("socks5://user:password@1.2.3.4:1080\n" "or 1.2.3.4:1080:user:password"), QStringLiteral("chainQuickHint")); }
QString chainQuickRecognize() { return localizedMessage(QStringLiteral("Recognise"), QStringLiteral("chainQuickRecognize")); }
QString chainQuickManual() { return localizedMessage(QStringLiteral("Enter manually"), QStringLiteral("chainQuickManual")); }
QString chainQuickCollapse() { return localizedMessage(QStringLiteral("Collapse"), QStringLiteral("chainQuickCollapse")); }
QString chainQuickPreferSocks() { return localizedMessage(QStringLiteral("When your provider offers both kinds of address, prefer SOCKS5."), QStringLiteral("chainQuickPreferSocks")); }
QString chainQuickHost() { return localizedMessage(QStringLiteral("Host"), QStringLiteral("chainQuickHost")); }
QString chainQuickPort() { return localizedMessage(QStringLiteral("Port"), QStringLiteral("chainQuickPort")); }
QString chainQuickUser() { return localizedMessage(QStringLiteral("User name (optional)"), QStringLiteral("chainQuickUser")); }
QString chainQuickPass() { return localizedMessage(QStringLiteral("Password (optional)"), QStringLiteral("chainQuickPass")); }
QString chainQuickFill() { return localizedMessage(QStringLiteral("Fill in below"), QStringLiteral("chainQuickFill")); }
QString chainQuickNeedsProtocol() { return localizedMessage(QStringLiteral("Address recognised, but the line names no protocol: choose SOCKS5 or HTTP below (the wrong one will not connect; the provider's page usually says)"), QStringLiteral("chainQuickNeedsProtocol")); }
QString chainQuickRecognized() { return localizedMessage(QStringLiteral("Recognised; check it, then click \"Fill in below\""), QStringLiteral("chainQuickRecognized")); }
QString chainQuickFilled() { return localizedMessage(QStringLiteral("Filled in below; click \"Save\""), QStringLiteral("chainQuickFilled")); }
QString innetTitle() { return localizedMessage(QStringLiteral("Internal network"), QStringLiteral("innetTitle")); }
QString innetClearAll() { return localizedMessage(QStringLiteral("Clear all"), QStringLiteral("innetClearAll")); }
QString innetIntroTitle() { return localizedMessage(QStringLiteral("Put your office / home network here"), QStringLiteral("innetIntroTitle")); }
QString innetIntroBody() { return localizedMessage(QStringLiteral("Domains and ranges added here always go direct, never through our lines: each suffix is added to fake-ip-filter, nameserver-policy (with the system DNS) and the direct rules."), QStringLiteral("innetIntroBody")); }
QString innetIntroExample() { return localizedMessage(QStringLiteral("For example: corp.example.com at work, 10.20.0.0/16 for a VPN at home"), QStringLiteral("innetIntroExample")); }
QString innetSuffixTitle() { return localizedMessage(QStringLiteral("Internal domain suffixes"), QStringLiteral("innetSuffixTitle")); }
QString innetSuffixSubtitle() { return localizedMessage(QStringLiteral("Every domain matching a suffix goes direct"), QStringLiteral("innetSuffixSubtitle")); }
QString innetEmpty() { return localizedMessage(QStringLiteral("Nothing added yet. Click the plus at the top right to add."), QStringLiteral("innetEmpty")); }
QString innetSuffixExamples() { return localizedMessage(QStringLiteral("Examples: corp.example.com, intranet.lan, nas.home"), QStringLiteral("innetSuffixExamples")); }
QString innetCidrTitle() { return localizedMessage(QStringLiteral("Internal ranges"), QStringLiteral("innetCidrTitle")); }
QString innetCidrSubtitle() { return localizedMessage(QStringLiteral("Every connection to a matching IP goes direct"), QStringLiteral("innetCidrSubtitle")); }
QString innetCidrEmpty() { return localizedMessage(QStringLiteral("Nothing added yet. Click the plus at the top right to add.\n" "Examples: 10.0.0.0/8, 172.30.0.0/16, 100.64.0.0/10 (CGNAT)\n" "Common ranges are already covered (192.168.x.x, 10.x.x.x, 172.16-31.x.x); no need to add them."), QStringLiteral("innetCidrEmpty")); }
QString innetSuffixRow(const QString& x) { return localizedMessage(QStringLiteral("+.{x} and its subdomains"), QStringLiteral("innetSuffixRow"), {x}); }
QString innetSystemDnsTitle() { return localizedMessage(QStringLiteral("Use the DNS handed out by DHCP for internal domains"), QStringLiteral("innetSystemDnsTitle")); }
QString innetSystemDnsBody() { return localizedMessage(QStringLiteral("When on, internal domains are resolved by the system's DNS (from DHCP), which knows names only your internal network's DNS can answer."), QStringLiteral("innetSystemDnsBody")); }
QString innetAddSuffixTitle() { return localizedMessage(QStringLiteral("Add an internal domain suffix"), QStringLiteral("innetAddSuffixTitle")); }
QString innetRiskTitle() { return localizedMessage(QStringLiteral("Adding this domain to the internal network is risky"), QStringLiteral("innetRiskTitle")); }
QString innetRiskNote() {
  return localizedMessage(QStringLiteral("Once added to the internal network, this domain also goes into fake-ip-filter, "
                                         "nameserver-policy and the direct rules, which reaches further than an ordinary rule."),
                          QStringLiteral("innetRiskNote"));
}
QString innetRiskKeep() { return localizedMessage(QStringLiteral("Let me think again"), QStringLiteral("innetRiskKeep")); }
QString innetRiskConfirm() { return localizedMessage(QStringLiteral("Add it anyway"), QStringLiteral("innetRiskConfirm")); }
QString innetAddSuffixDesc(const QString& x) { return localizedMessage(QStringLiteral("All *.{x} will go direct"), QStringLiteral("innetAddSuffixDesc"), {x}); }
QString innetAddSuffixExample(const QString& x) { return localizedMessage(QStringLiteral("For example {x}"), QStringLiteral("innetAddSuffixExample"), {x}); }
QString innetNeedDomain() { return localizedMessage(QStringLiteral("Enter a domain"), QStringLiteral("innetNeedDomain")); }
QString innetAddCidrTitle() { return localizedMessage(QStringLiteral("Add an internal range"), QStringLiteral("innetAddCidrTitle")); }
QString innetAddCidrDesc() { return localizedMessage(QStringLiteral("Only IPs inside this range will go direct"), QStringLiteral("innetAddCidrDesc")); }
QString innetAddCidrExample() { return localizedMessage(QStringLiteral("For example 10.0.0.0/8 or 100.64.0.0/10"), QStringLiteral("innetAddCidrExample")); }
QString innetNeedCidr() { return localizedMessage(QStringLiteral("Enter a range"), QStringLiteral("innetNeedCidr")); }
QString innetExistsOrFull() { return localizedMessage(QStringLiteral("Already there, or the limit is reached"), QStringLiteral("innetExistsOrFull")); }
QString innetDeleteBody(const QString& x) { return localizedMessage(QStringLiteral("Delete \"{x}\"?"), QStringLiteral("innetDeleteBody"), {x}); }
QString innetClearBody() { return localizedMessage(QStringLiteral("This deletes every internal domain and range you added. This cannot be undone."), QStringLiteral("innetClearBody")); }
QString innetClearConfirm() { return localizedMessage(QStringLiteral("Clear all"), QStringLiteral("innetClearConfirm")); }

}  // namespace quorvex::chain_text
