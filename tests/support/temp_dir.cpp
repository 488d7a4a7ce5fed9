/*
 * Gives tests a folder and environment of their own and undoes both in destructors. TempHome joins
 * the two: it makes a TempDir and points the home variables into it through ScopedEnv. The free
 * functions are small file and text helpers.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/data_folder.h"

namespace qv::test {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp then replaces the six X characters in place, so the
  // string must be writable.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvtest-XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; open them up before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // A variable that was unset leaves old_ empty, while one set to "" is kept as "", so each comes
  // back as it was.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// dir_ is declared first: its path is ready for the variables, and they are restored before the
// folder is removed.
TempHome::TempHome()
    : home_("HOME", dir_.path().string()),
      xdg_data_("XDG_DATA_HOME", (dir_.path() / "data").string()),
      xdg_config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()) {}

std::filesystem::path TempHome::data_folder() const {
  return dir_.path() / "data" / std::string(kAppIdentifier);
}

void write_text(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  // Stepping on by one character counts overlaps: "aa" stands twice in "aaa".
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace qv::test
