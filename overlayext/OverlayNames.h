// The names under which ShellOverlayExt registers its overlays. Built by
// static initialisation when the DLL is loaded, each from those before it.
// An identifier name is one blank, "!", "Vantrel Sync", a blank, the
// version and the suffix "RW", "RO" or "Done" with no separator: the
// leading blank and "!" sort the names ahead of most other overlays in the
// shell's name-ordered list of overlay identifiers, whose first 15 only are
// shown. The name is the class key's default value and the name of the
// identifier's key below ShellIconOverlayIdentifiers.
#pragma once

#include <string>

// "Vantrel Sync 2.5.9".
extern const std::wstring ProductVersionName;

// The three overlays, in the order of their class indices 2, 3, 4.
struct OverlayIdentifier {
  std::wstring name;  // " !Vantrel Sync 2.5.9RW"
  std::wstring key;   // "Software\...\ShellIconOverlayIdentifiers\" + name
};
extern const OverlayIdentifier ReadWriteOverlayIdentifier;
extern const OverlayIdentifier ReadOnlyOverlayIdentifier;
extern const OverlayIdentifier DoneOverlayIdentifier;

// "Software\Classes\".
extern const std::wstring ClassesPrefix;

// ClassesPrefix followed by key.
std::wstring PrependClassesPrefix(const std::wstring& key);
