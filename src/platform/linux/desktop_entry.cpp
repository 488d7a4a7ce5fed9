/*
 * Finds an application's display name by reading the .desktop files of the given folders. The
 * search goes through the folders in their order and through each one's files in sorted order,
 * parses a file, and compares its programs with the executable. The first program match ends the
 * search; the first window-class match is only kept as a fallback until every folder has been
 * read. Nothing is cached, so each call reads the files again.
 */
#include "platform/linux/desktop_entry.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/unicode.h"

namespace qv {
namespace {

// Keys absent from the file leave their fields empty. An empty type still counts as an
// application, while an empty name rules the entry out.
struct Entry {
  std::string name, exec, try_exec, wm_class, type;
  bool hidden = false;
};

// A key file's string value with its escapes (\s, \n, \t, \r, \\) undone.
std::string unescape_string_value(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (const char c = value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      // Serves the escaped backslash, and for an unknown escape drops the backslash and keeps the
      // character.
      default:
        out += c;
    }
  }
  return out;
}

Entry read_entry(const std::filesystem::path& path) {
  Entry entry;
  // A file that cannot be opened yields no lines; its entry then has no name and is skipped by the
  // search.
  std::ifstream in(path);
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      // Other groups, such as those of desktop actions, have a Name and Exec of their own that
      // must not overwrite the main ones.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    // Only the first "=" separates, so "Exec=env A=b tool" keeps its value whole. A translated key
    // such as "Name[de]" matches none of the names below.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key(trim_white_space(std::string_view(line).substr(0, eq)));
    const std::string value =
        unescape_string_value(trim_white_space(std::string_view(line).substr(eq + 1)));
    if (key == "Name")
      entry.name = value;
    else if (key == "Exec")
      entry.exec = value;
    else if (key == "TryExec")
      entry.try_exec = value;
    else if (key == "StartupWMClass")
      entry.wm_class = value;
    else if (key == "Type")
      entry.type = value;
    else if (key == "Hidden")
      entry.hidden = value == "true";
  }
  return entry;
}

// The program of an Exec line: its first word, unquoted, past any "env" and
// variable settings; "%%" is a literal "%".
std::string exec_program(std::string_view exec) {
  // Traced on `env LANG=C "/opt/My App/run" %U`: "env" and "LANG=C" are passed over, then the
  // quoted word is returned as /opt/My App/run.
  size_t i = 0;
  while (i < exec.size()) {
    while (i < exec.size() && exec[i] == ' ') ++i;
    std::string word;
    // Needs i to be inside the text; both loops that call it check that first.
    const auto take = [&] {
      if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
      word += exec[i++];
    };
    if (i < exec.size() && exec[i] == '"') {
      ++i;
      while (i < exec.size() && exec[i] != '"') {
        // Inside quotes a backslash makes the next character literal, so an escaped quote does not
        // end the word.
        if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
        take();
      }
      // Without a closing quote this puts i one past the size, which the "<" comparisons tolerate.
      ++i;
    } else {
      while (i < exec.size() && exec[i] != ' ') take();
    }
    // A word with "=" is a setting only if it has no slash, so a program path like /opt/a=b/run is
    // still returned.
    if (word == "env" ||
        (word.find('=') != std::string::npos && word.find('/') == std::string::npos))
      continue;
    return word;
  }
  return {};
}

// A path that ends in a slash gives an empty name, which the search refuses to match.
std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::filesystem::path> entries_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A missing folder sets ec and gives an empty list; an error on the way ends the walk with the
  // files found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".desktop" && it->is_regular_file(ec))
      files.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the winner among several matching entries the
  // same each time.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<std::filesystem::path> desktop_entry_folders() {
  std::vector<std::filesystem::path> folders;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME counts as unset, and HOME is tried instead.
  if (data_home && data_home[0] == '/')
    folders.emplace_back(std::filesystem::path(data_home) / "applications");
  else if (home && home[0] == '/')
    folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs && dirs[0] ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    // "/a::b:/c" gives /a and /c: the empty and the relative part are dropped. A colon at the end
    // leaves an empty list, which ends the loop.
    const size_t colon = list.find(':');
    const std::string_view dir = list.substr(0, colon);
    if (!dir.empty() && dir[0] == '/')
      folders.emplace_back(std::filesystem::path(dir) / "applications");
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<std::string> desktop_entry_name(std::string_view executable_path,
                                              std::string_view window_class,
                                              const std::vector<std::filesystem::path>& folders) {
  const std::string_view exe_name = base_name(executable_path);
  std::optional<std::string> by_class;
  for (const auto& folder : folders) {
    for (const auto& file : entries_in(folder)) {
      const Entry entry = read_entry(file);
      if (entry.hidden || entry.name.empty() ||
          (!entry.type.empty() && entry.type != "Application"))
        continue;
      // Folders are left out of the comparison, so "gimp %U" matches /usr/bin/gimp. A match here
      // wins even over a class match from an earlier file.
      for (const std::string& program : {exec_program(entry.exec), entry.try_exec}) {
        if (!program.empty() && !exe_name.empty() && base_name(program) == exe_name)
          return entry.name;
      }
      // Not returned yet, since a later file may still match by program.
      if (!by_class && !window_class.empty() && entry.wm_class == window_class)
        by_class = entry.name;
    }
  }
  return by_class;
}

}  // namespace qv
