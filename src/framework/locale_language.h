#pragma once

// The user's preferred language for the web views, from the locale. Pure: no GTK.

#include <optional>
#include <string>
#include <string_view>

namespace qv::fw {

// The language tag of the locale that decides messages: LC_ALL, else
// LC_MESSAGES, else LANG (an empty variable counts as unset). "pt_BR.UTF-8"
// gives "pt-BR"; the C and POSIX locales, and names that are no locale, give none.
std::optional<std::string> language_tag_from_locale(std::string_view lc_all,
                                                    std::string_view lc_messages,
                                                    std::string_view lang);

// The same, from this process's environment.
std::optional<std::string> language_tag_from_environment();

}  // namespace qv::fw
