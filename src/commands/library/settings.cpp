/*
 * Reads and writes small one-value files in the data folder for the language, the draw modes and
 * the onboarding mark. A TextSetting describes each text value, and read_setting and set_checked
 * apply the same allows() test on the way out and on the way in, so a file changed by hand cannot
 * bring in an unknown mode. The onboarding mark goes round that table, since only its file's
 * existence matters.
 */
#include "commands/library/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include <fmt/format.h>

#include "base/data_folder.h"
#include "base/files.h"
#include "base/unicode.h"

namespace qv {
namespace {

// One text setting: its file, the values it may hold (none: any) and its default.
struct TextSetting {
  std::string_view file_name;
  std::span<const std::string_view> allowed;
  std::string_view fallback;
  std::string_view invalid_text;
  std::string_view save_failure;
};

constexpr std::array<std::string_view, 3> kDrawModes{"highlight", "circle", "latest"};
constexpr std::array<std::string_view, 2> kLastDrawModes{"highlight", "circle"};

// With no list of allowed values each text passes allows(), so this entry's fallback and
// invalid_text are never used.
constexpr TextSetting kLanguage{"language", {}, "", "", "Failed to save language: {}"};
constexpr TextSetting kDrawMode{"draw_mode", kDrawModes, "latest", "Invalid draw mode: {}",
                                "Failed to save draw mode: {}"};
// "latest" is a draw mode but not a last draw mode: set_last_draw_mode refuses it, and a file
// holding it reads as "circle".
constexpr TextSetting kLastDrawMode{"last_draw_mode", kLastDrawModes, "circle",
                                    "Invalid last draw mode: {}",
                                    "Failed to save last draw mode: {}"};

constexpr std::string_view kOnboardingFile = "onboarding_done";
constexpr std::string_view kOnboardingFailure = "Failed to save onboarding state: {}";

bool allows(const TextSetting& setting, std::string_view value) {
  return setting.allowed.empty() ||
         std::find(setting.allowed.begin(), setting.allowed.end(), value) != setting.allowed.end();
}

CommandResult read_setting(const TextSetting& setting) {
  // A file that cannot be read becomes an empty text. That is in neither list of modes, so a
  // missing draw_mode file reads as "latest".
  const std::string value =
      read_trimmed_file(app_data_folder() / setting.file_name).value_or(std::string());
  if (!allows(setting, value)) return JsonValue(std::string(setting.fallback));
  return JsonValue(value);
}

CommandResult write_setting(std::string_view file_name, std::string_view save_failure,
                            std::string_view text) {
  // The message pattern comes from the caller at run time, hence fmt::runtime; it must hold a
  // single "{}" for the error.
  if (auto written = write_setting_file(app_data_folder() / file_name, text); !written)
    return std::unexpected(fmt::format(fmt::runtime(save_failure), written.error()));
  return nullptr;
}

// The value is checked exactly as the page sent it: no trimming.
CommandResult set_checked(const TextSetting& setting, std::string_view value) {
  // " circle" with a leading space is refused here, although a file holding it would read as
  // "circle", because reading trims.
  if (!allows(setting, value))
    return std::unexpected(fmt::format(fmt::runtime(setting.invalid_text), quoted_excerpt(value)));
  return write_setting(setting.file_name, setting.save_failure, value);
}

}  // namespace

CommandResult get_language() {
  return read_setting(kLanguage);
}

// Trimmed but not checked against a list, unlike the modes.
CommandResult set_language(std::string_view language) {
  return write_setting(kLanguage.file_name, kLanguage.save_failure, trim_white_space(language));
}

CommandResult get_draw_mode() {
  return read_setting(kDrawMode);
}

CommandResult set_draw_mode(std::string_view mode) {
  return set_checked(kDrawMode, mode);
}

CommandResult get_last_draw_mode() {
  return read_setting(kLastDrawMode);
}

CommandResult set_last_draw_mode(std::string_view mode) {
  return set_checked(kLastDrawMode, mode);
}

CommandResult get_onboarding_done() {
  // Existence alone counts: an empty file or a folder of that name too.
  struct stat st {};
  return JsonValue(::stat((app_data_folder() / kOnboardingFile).c_str(), &st) == 0);
}

CommandResult set_onboarding_done() {
  // The "1" is never read back; get_onboarding_done looks only for the file.
  return write_setting(kOnboardingFile, kOnboardingFailure, "1");
}

}  // namespace qv
