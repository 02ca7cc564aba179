// A fresh folder under the process's temporary folder, removed with all
// its contents when the object goes away.
#pragma once

#include <string>

namespace vantrel::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Full path of the folder, without a trailing backslash.
  const std::wstring& Path() const { return path_; }
  // Path() + L"\\" + relative.
  std::wstring operator/(const std::wstring& relative) const;

 private:
  std::wstring path_;
};

// Removes a folder tree without following links. Used by fixtures only.
void RemoveTree(const std::wstring& path);

}  // namespace vantrel::test
