#pragma once
// Stand-in for the rule enumerations of the client's enumeration catalogue
// until app/models provides them; this header then only includes that one.
namespace quorvex {

// Where a failing rule came from.
enum class RuleFailureOrigin { base, local, unknown };
// Kind of a local rule line: the user's, a profile's added rule from the
// database, or one the client generated.
enum class LocalRuleFailureKind { generated, legacyDb, normal };
enum class UserRuleMatch { suffix, exact, keyword, ipcidr, process };
enum class UserRuleTarget { direct, proxy, reject };

}  // namespace quorvex
