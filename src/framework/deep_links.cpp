#include "framework/deep_links.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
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

// A link at a plain path to a program whose own path is not plain, so that
// every opener can start it; none when the program's path is plain.
std::expected<std::filesystem::path, std::string> exec_program_path(
    const std::filesystem::path& executable, const std::filesystem::path& link_folder,
    std::string_view fallback_name) {
  std::error_code ec;
  const auto link_name = plain_exec_word(executable.filename().string())
                             ? executable.filename()
                             : std::filesystem::path(fallback_name);
  const auto link = link_folder / link_name;
  if (plain_exec_word(executable.string())) {
    std::filesystem::remove(link, ec);
    return executable;
  }
  // The application's own folder holds keys too: only the user may enter it.
  if (const auto own = link_folder.parent_path(); !std::filesystem::is_directory(own, ec)) {
    std::filesystem::create_directories(own.parent_path(), ec);
    ::mkdir(own.c_str(), 0700);
  }
  std::filesystem::create_directories(link_folder, ec);
  if (ec)
    return std::unexpected(fmt::format("cannot create {}: {}", link_folder.string(), ec.message()));
  // Made aside and renamed over, so that an opener never finds no link.
  const auto fresh = link_folder / (link_name.string() + ".new");
  std::filesystem::remove(fresh, ec);
  std::filesystem::create_symlink(executable, fresh, ec);
  if (!ec) std::filesystem::rename(fresh, link, ec);
  if (ec) return std::unexpected(fmt::format("cannot link {}: {}", link.string(), ec.message()));
  return link;
}

}  // namespace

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
  const auto program = exec_program_path(executable, *data_dir / identifier / "launcher", scheme);
  if (!program) return std::unexpected(program.error());
  const auto file = folder / scheme_handler_file_name(identifier);
  if (auto written =
          write_file_atomic(file, scheme_handler_entry(name, scheme, identifier, *program), 0644);
      !written)
    return std::unexpected(
        fmt::format("cannot write {}: {}", file.string(), written.error().text()));

  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info) return std::unexpected(fmt::format("cannot load {}", file.string()));
  GErrorOut error;
  const std::string mime = fmt::format("x-scheme-handler/{}", scheme);
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), mime.c_str(), error.out()))
    return std::unexpected(std::string(error.message()));
  return {};
}

}  // namespace qv::fw
