#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::test {

// A fresh folder under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points the data folder at a private temporary home for one test.
class TempHome {
 public:
  TempHome();
  const std::filesystem::path& root() const { return dir_.path(); }
  // The data folder the program will use under this home.
  std::filesystem::path data_folder() const;

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv xdg_data_;
  ScopedEnv xdg_config_;
};

void write_text(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);
// How often `what` stands in `text`, overlapping ones counted.
size_t occurrences(std::string_view text, std::string_view what);

}  // namespace qv::test
