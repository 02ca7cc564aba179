// The UI string table and its built-in English layer (see StringTable.h).
#include "foundation/localization/StringTable.h"

#include "foundation/Strings.h"

const wchar_t* BuiltinStringText[kStringCount];
uint16_t BuiltinStringLength[kStringCount];
std::wstring StringTable[kStringCount];

void InitStringTable() {
  for (size_t k = 0; k < BuiltinEnglishTextSize; ++k) {
    BuiltinWideText[k] = static_cast<unsigned char>(BuiltinEnglishText[k]);
  }
  SplitBuiltinStrings();
  ResetStringsToEnglish();
}

void SplitBuiltinStrings() {
  // The block ends in NULs, so the walk never leaves it; the bound only
  // guards against a block that was built wrongly.
  wchar_t* const end = BuiltinWideText + BuiltinEnglishTextSize;
  wchar_t* p = BuiltinWideText;
  for (uint32_t id = 0; id < kStringCount; ++id) {
    BuiltinStringText[id] = p;
    wchar_t* const start = p;
    while (p < end && *p != L'\0') {
      if (*p == 0x01) *p = L'\0';
      ++p;
    }
    BuiltinStringLength[id] = static_cast<uint16_t>(p - start);
    if (p < end) ++p;
  }
}

void SubstituteAppNames(std::wstring& text) {
  ReplaceAll(text, kAppNamePlaceholder, kAppName);
  ReplaceAll(text, kAppShortNamePlaceholder, kAppShortName);
}

void ResetStringsToEnglish() {
  for (uint32_t id = 0; id < kStringCount; ++id) {
    std::wstring text = BuiltinStringText[id] != nullptr ? BuiltinStringText[id] : L"";
    SubstituteAppNames(text);
    StringTable[id] = std::move(text);
  }
}

const wchar_t* GetTableString(uint32_t id) {
  return id < kStringCount ? StringTable[id].c_str() : L"";
}

const wchar_t* StringTableByteSizeUnitText(ByteSizeUnit unit) {
  return GetTableString(static_cast<uint32_t>(ByteSizeUnitStringId(unit)));
}

void UseStringTableForByteSizeUnits() { SetByteSizeUnitTextHook(&StringTableByteSizeUnitText); }
