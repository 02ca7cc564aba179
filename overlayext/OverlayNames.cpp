// The overlay names (see OverlayNames.h). The definitions below run in this
// order at load: the version name first, then each identifier name before
// the key that contains it.
#include "overlayext/OverlayNames.h"

#include "foundation/com/ClassId.h"

namespace {

constexpr wchar_t kIdentifiersKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";

OverlayIdentifier MakeIdentifier(const wchar_t* suffix) {
  OverlayIdentifier identifier;
  identifier.name = L" !" + ProductVersionName + suffix;
  identifier.key = kIdentifiersKey + identifier.name;
  return identifier;
}

}  // namespace

const std::wstring ProductVersionName = L"Vantrel Sync " + GetVersionString();
const OverlayIdentifier ReadWriteOverlayIdentifier = MakeIdentifier(L"RW");
const OverlayIdentifier ReadOnlyOverlayIdentifier = MakeIdentifier(L"RO");
const OverlayIdentifier DoneOverlayIdentifier = MakeIdentifier(L"Done");
const std::wstring ClassesPrefix = L"Software\\Classes\\";

std::wstring PrependClassesPrefix(const std::wstring& key) { return ClassesPrefix + key; }
