// A configuration folder owned by one test: XDG_CONFIG_HOME points at a fresh
// folder under the build tree (or at a given path) while the object lives,
// and is put back afterwards. The effect reads and writes its controller map
// at <folder>/Vorlen/Vorlen.dat. Construct before opening instances.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace testhost {

class ConfigFolder {
public:
  // A fresh, empty folder.
  ConfigFolder() {
    const std::filesystem::path base = std::filesystem::path(VORLEN_BINARY_DIR) / "test-config";
    std::filesystem::create_directories(base);
    std::string pattern = (base / "conformance-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    owned_ = pattern;
    Point(pattern);
  }
  // XDG_CONFIG_HOME set to `path` as given (it may be missing or unusable).
  explicit ConfigFolder(const std::string &path) { Point(path); }
  ~ConfigFolder() {
    if (saved_)
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    if (!owned_.empty()) {
      std::error_code ec;
      // A test may have made parts of it read-only.
      std::filesystem::permissions(owned_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
      for (const auto &e : std::filesystem::recursive_directory_iterator(owned_, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      std::filesystem::remove_all(owned_, ec);
    }
  }
  ConfigFolder(const ConfigFolder &) = delete;
  ConfigFolder &operator=(const ConfigFolder &) = delete;

  const std::string &Path() const { return path_; }
  std::string MapPath() const { return path_ + "/Vorlen/Vorlen.dat"; }
  void WriteMap(const std::string &text) const {
    std::filesystem::create_directories(path_ + "/Vorlen");
    std::ofstream(MapPath(), std::ios::binary) << text;
  }
  std::string ReadMap() const {
    std::ifstream f(MapPath(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

private:
  void Point(const std::string &path) {
    if (const char *old = std::getenv("XDG_CONFIG_HOME"))
      saved_ = old;
    path_ = path;
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  std::optional<std::string> saved_;
  std::string path_;
  std::string owned_;
};

} // namespace testhost
