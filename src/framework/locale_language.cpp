/*
 * Picks the first non-empty of three locale settings, cuts off its codeset and modifier, then
 * checks language and territory apart before joining them with a hyphen.
 */
#include "framework/locale_language.h"

#include <cstdlib>

namespace qv::fw {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_alnum(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9');
}

// An unset variable becomes an empty view, as a string_view must not be built from null.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

std::optional<std::string> language_tag_from_locale(std::string_view lc_all,
                                                    std::string_view lc_messages,
                                                    std::string_view lang) {
  std::string_view locale = !lc_all.empty() ? lc_all : !lc_messages.empty() ? lc_messages : lang;
  // language[_territory][.codeset][@modifier]
  locale = locale.substr(0, locale.find_first_of(".@"));
  // Tested after the cut, so that "C.UTF-8" counts as "C" too.
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;

  const size_t underscore = locale.find('_');
  // Without an underscore the count is npos, which takes the whole name: "de" stays "de".
  const std::string_view language = locale.substr(0, underscore);
  if (language.size() < 2 || language.size() > 3) return std::nullopt;
  for (char c : language)
    if (!is_ascii_letter(c)) return std::nullopt;
  std::string tag(language);
  if (underscore == std::string_view::npos) return tag;

  const std::string_view territory = locale.substr(underscore + 1);
  if (territory.size() < 2 || territory.size() > 3) return std::nullopt;
  // Digits pass here, unlike in the language: "es_419" gives "es-419". Letter case is kept as it
  // came.
  for (char c : territory)
    if (!is_ascii_alnum(c)) return std::nullopt;
  return tag + "-" + std::string(territory);
}

std::optional<std::string> language_tag_from_environment() {
  return language_tag_from_locale(env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
}

}  // namespace qv::fw
