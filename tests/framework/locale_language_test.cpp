#include "framework/locale_language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::fw {
namespace {

TEST(LocaleLanguage, TheLocaleThatDecidesMessagesGivesItsLanguageTag) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> tag;
  };
  const Case cases[] = {
      {"", "", "pt_BR.UTF-8", "pt-BR"},
      {"", "", "nb_NO.UTF-8", "nb-NO"},
      {"", "", "de_DE", "de-DE"},
      {"", "", "fr", "fr"},
      {"", "", "sr_RS.UTF-8@latin", "sr-RS"},
      {"", "", "ca_ES@valencia", "ca-ES"},
      {"", "", "es_419.UTF-8", "es-419"},
      {"", "", "ast_ES.UTF-8", "ast-ES"},
      // LC_ALL before LC_MESSAGES before LANG; empty counts as unset
      {"ja_JP.UTF-8", "de_DE.UTF-8", "pt_BR.UTF-8", "ja-JP"},
      {"", "de_DE.UTF-8", "pt_BR.UTF-8", "de-DE"},
      // C and POSIX name no language, even when a later variable does
      {"C", "", "pt_BR.UTF-8", std::nullopt},
      {"", "", "C.UTF-8", std::nullopt},
      {"", "POSIX", "de_DE", std::nullopt},
      {"", "", "", std::nullopt},
      // not a locale name
      {"", "", "/usr/lib/locale/x", std::nullopt},
      {"", "", "e_", std::nullopt},
      {"", "", "en_", std::nullopt},
      {"", "", "english_US", std::nullopt},
      {"", "", "en_U$", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_tag_from_locale(c.lc_all, c.lc_messages, c.lang), c.tag)
        << c.lc_all << " | " << c.lc_messages << " | " << c.lang;
  }
}

}  // namespace
}  // namespace qv::fw
