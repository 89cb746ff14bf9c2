/*
 * Checks which languages count as supported, whether asked by plain code or by QLocale, with two
 * tables of inputs and expected answers. A second test pins how outdated language codes are
 * rewritten and what the supported list holds, so a language added to that list must be reflected
 * in both.
 */
#include "models/supported_locales.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(SupportedLocalesTest, OnlyTheLanguageCodeCounts) {
  const std::pair<const char*, bool> codes[] = {
      {"en", true},  {"ja", true},  {"ru", true},  {"zh", true},  //
      {"de", false}, {"fr", false}, {"pt", false}, {"", false},
      {"EN", false},  // codes compare as exact text
      {"iw", false},  // reads as "he"
      {"in", false},  // reads as "id"
  };
  for (const auto& [code, supported] : codes)
    EXPECT_EQ(supportsLocale(QString(code)), supported) << code;

  // Script and territory play no part: Chinese passes for Taiwan, for Hong Kong and with neither
  // given, while Brazilian Portuguese fails on its language.
  const std::pair<QLocale, bool> locales[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), true},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), true},
      {QLocale(QLocale::Japanese, QLocale::Japan), true},
      {QLocale(QLocale::Russian), true},
      {QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan), true},
      {QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::HongKong), true},
      {QLocale(QLocale::Chinese), true},
      {QLocale(QLocale::German, QLocale::Germany), false},
      {QLocale(QLocale::Portuguese, QLocale::Brazil), false},
      {QLocale::c(), false},
  };
  for (const auto& [locale, supported] : locales)
    EXPECT_EQ(supportsLocale(locale), supported) << locale.name().toStdString();
}

TEST(SupportedLocalesTest, DeprecatedCodesCanonicalised) {
  EXPECT_EQ(canonicalLanguageCode("iw"), "he");
  EXPECT_EQ(canonicalLanguageCode("in"), "id");
  EXPECT_EQ(canonicalLanguageCode("mo"), "ro");
  EXPECT_EQ(canonicalLanguageCode("zh"), "zh");
  // An assertion rather than an expectation, because index 3 is read next and a shorter list would
  // be read past its end.
  ASSERT_EQ(supportedLocales().size(), 4);
  EXPECT_EQ(supportedLocales()[3].languageCode, "zh");
  EXPECT_EQ(supportedLocales()[3].countryCode, QString("CN"));
}

}  // namespace
}  // namespace quorvex
