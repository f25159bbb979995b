/*
 * Makes a fresh folder for each test under the test framework's temporary directory and deletes it
 * in the destructor. Before deleting, it gives the owner full rights on every entry, so read-only
 * files and folders do not stop the removal. It also reads and writes whole files in binary.
 */
#pragma once
// A private folder for one test, removed with everything in it (read-only
// parts included) when the test ends; and whole-file helpers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace pelicore::test {

class TempFolder {
 public:
  explicit TempFolder(const std::string& Prefix = "pelicore") {
    std::string Template = ::testing::TempDir() + Prefix + ".XXXXXX";
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder with
    // owner-only access.
    if (!::mkdtemp(Template.data())) throw std::runtime_error("cannot make a temporary folder");
    FPath = Template;
  }
  ~TempFolder() {
    std::error_code Ignored;
    // Errors are ignored throughout, so the destructor never throws and removes what it can.
    for (auto It = std::filesystem::recursive_directory_iterator(FPath, Ignored);
         It != std::filesystem::recursive_directory_iterator(); It.increment(Ignored))
      std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   Ignored);
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Ignored);
    std::filesystem::remove_all(FPath, Ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Without a trailing '/'.
  const std::string& Path() const { return FPath; }
  std::string PathOf(const std::string& Name) const { return FPath + "/" + Name; }

  static std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    // A missing or unreadable file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  static void WriteFile(const std::string& Path, const std::string& Data) {
    // Truncates an existing file; failures are not reported.
    std::ofstream(Path, std::ios::binary) << Data;
  }

 private:
  std::string FPath;
};

}  // namespace pelicore::test
