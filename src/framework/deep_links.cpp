#include "framework/deep_links.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/data_folder.h"
#include "base/files.h"
#include "platform/linux/gobject_ptr.h"

namespace qv::fw {

void DeepLinkService::subscribe(Listener listener) {
  listeners_.push_back(std::move(listener));
  if (!kept_.empty()) {
    std::vector<std::string> kept;
    kept.swap(kept_);
    deliver(std::move(kept));
  }
}

void DeepLinkService::deliver(std::vector<std::string> urls) {
  if (urls.empty()) return;
  if (listeners_.empty()) {
    kept_.insert(kept_.end(), urls.begin(), urls.end());
    return;
  }
  const std::string payload =
      nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A listener may subscribe another; iterate over a copy.
  auto listeners = listeners_;
  for (auto& listener : listeners) listener(payload);
}

std::vector<std::string> DeepLinkService::urls_in_args(const std::vector<std::string>& args) const {
  std::vector<std::string> out;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    for (const auto& scheme : schemes_) {
      if (arg.size() <= scheme.size() || arg[scheme.size()] != ':') continue;
      bool same = true;
      for (size_t k = 0; k < scheme.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(arg[k])) !=
            std::tolower(static_cast<unsigned char>(scheme[k])))
          same = false;
      }
      if (same) {
        out.push_back(arg);
        break;
      }
    }
  }
  return out;
}

namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#()`";

// Where a path word reaches every opener unquoted: xdg-open's generic mode
// takes the program as the line's first blank-separated word and lets its
// shell expand it ("[" included), and GLib checks that program exists before
// it unescapes "%%".
bool plain_exec_word(std::string_view word) {
  return !word.empty() && word.find_first_of(kExecReserved) == std::string_view::npos &&
         word.find_first_of("%[") == std::string_view::npos &&
         std::none_of(word.begin(), word.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A string value as a key file holds it: backslashes doubled, line breaks and
// tabs escaped, a leading blank kept.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Makes `folder` with its parents, only the user let in; an error when what
// is there is not a folder of the user's own.
std::expected<void, std::string> private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(),
                                       std::generic_category().message(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(fmt::format("{} is not a folder of the user's own", folder.string()));
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("cannot make {} private: {}", folder.string(),
                                       std::generic_category().message(errno)));
  return {};
}

// Our link to `executable` at `link`, made aside and renamed over, so that an
// opener never finds no link.
std::expected<void, std::string> link_program(const std::filesystem::path& executable,
                                              const std::filesystem::path& link) {
  std::error_code ec;
  const auto fresh = link.parent_path() / (link.filename().string() + ".new");
  std::filesystem::remove(fresh, ec);
  std::filesystem::create_symlink(executable, fresh, ec);
  if (!ec) std::filesystem::rename(fresh, link, ec);
  if (ec) return std::unexpected(fmt::format("cannot link {}: {}", link.string(), ec.message()));
  return {};
}

}  // namespace

std::vector<std::filesystem::path> launcher_folders(std::string_view identifier) {
  std::vector<std::filesystem::path> out;
  for (const auto& base : {user_data_dir(), user_cache_dir(), user_runtime_dir()})
    if (base) out.push_back(*base / identifier / "launcher");
  return out;
}

std::expected<std::filesystem::path, std::string> launcher_for(
    const std::filesystem::path& executable, const std::vector<std::filesystem::path>& folders,
    std::string_view fallback_name) {
  const auto link_name = plain_exec_word(executable.filename().string())
                             ? executable.filename()
                             : std::filesystem::path(fallback_name);
  std::optional<std::filesystem::path> made;
  std::vector<std::string> faults;
  if (!plain_exec_word(executable.string())) {
    for (const auto& folder : folders) {
      const auto link = folder / link_name;
      if (!plain_exec_word(link.string())) {
        faults.push_back(fmt::format("{} needs quoting", folder.string()));
        continue;
      }
      // The application's own folder holds keys too, in the data folder.
      auto placed = private_folder(folder.parent_path());
      if (placed) placed = private_folder(folder);
      if (placed) placed = link_program(executable, link);
      if (placed) {
        made = link;
        break;
      }
      faults.push_back(placed.error());
    }
  }
  // A link an earlier start left elsewhere goes; only a link, never what else is there.
  for (const auto& folder : folders) {
    const auto link = folder / link_name;
    std::error_code ec;
    if (link != made && std::filesystem::is_symlink(link, ec)) std::filesystem::remove(link, ec);
  }
  if (plain_exec_word(executable.string())) return executable;
  if (made) return *made;
  return std::unexpected(fmt::format("no launcher for {}, whose path needs quoting: {}",
                                     executable.string(), fmt::join(faults, "; ")));
}

std::string quote_exec_argument(std::string_view argument) {
  std::string word;
  if (!argument.empty() && argument.find_first_of(kExecReserved) == std::string_view::npos) {
    word = argument;
  } else {
    word = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') word += '\\';
      word += c;
    }
    word += '"';
  }
  // Then the rules of every string value; "%" alone would start a field code.
  std::string value;
  for (char c : escape_string_value(word)) {
    value += c;
    if (c == '%') value += '%';
  }
  return value;
}

std::string scheme_handler_file_name(std::string_view identifier) {
  return fmt::format("{}.url-handler.desktop", identifier);
}

std::string scheme_handler_entry(std::string_view name, std::string_view scheme,
                                 std::string_view identifier,
                                 const std::filesystem::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Comment=URL:{} protocol\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/{};\n",
      escape_string_value(name), escape_string_value(identifier),
      quote_exec_argument(executable.string()), scheme);
}

std::expected<void, std::string> DeepLinkService::register_scheme(
    std::string_view name, std::string_view scheme, std::string_view identifier,
    const std::filesystem::path& executable) {
  const auto data_dir = user_data_dir();
  if (!data_dir) return std::unexpected(std::string("no user data folder"));
  const auto folder = *data_dir / "applications";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
  // Without a launcher the entry names the program itself, which openers that
  // read quoted paths still start.
  const auto launcher = launcher_for(executable, launcher_folders(identifier), scheme);
  const auto& program = launcher ? *launcher : executable;
  const auto file = folder / scheme_handler_file_name(identifier);
  if (auto written =
          write_file_atomic(file, scheme_handler_entry(name, scheme, identifier, program), 0644);
      !written)
    return std::unexpected(
        fmt::format("cannot write {}: {}", file.string(), written.error().text()));

  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info) return std::unexpected(fmt::format("cannot load {}", file.string()));
  GErrorOut error;
  const std::string mime = fmt::format("x-scheme-handler/{}", scheme);
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), mime.c_str(), error.out()))
    return std::unexpected(std::string(error.message()));
  if (!launcher) return std::unexpected(launcher.error());
  return {};
}

}  // namespace qv::fw
