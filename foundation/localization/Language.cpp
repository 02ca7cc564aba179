// The choice of a translation: language codes, the list of languages in the
// archive and LoadLanguage, which applies the chosen translation and the
// override file to the UI string table (see Language.h).
#include "foundation/localization/Language.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/Settings.h"
#include "foundation/Strings.h"
#include "foundation/localization/ResourceData.h"

std::vector<LanguageEntry> LanguageList;

namespace {

uint32_t ByteAt(const std::string& s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
}

// Packs the letters up to '.' or the end, at most four of them: the k-th
// letter goes to bits 8k to 8k + 7, and a longer code is cut rather than
// shifted out of the 32 bits.
int32_t PackLanguageLetters(const char* text) {
  uint32_t code = 0;
  for (size_t k = 0; k < kMaxLanguageCodeLetters && text[k] != '\0' && text[k] != '.'; ++k) {
    code |= static_cast<uint32_t>(static_cast<unsigned char>(text[k])) << (8 * k);
  }
  return static_cast<int32_t>(code);
}

const LanguageEntry* FirstWithCode(int32_t code) {
  const int32_t index = FindLanguage(code);
  return index >= 0 ? &LanguageList[static_cast<size_t>(index)] : nullptr;
}

}  // namespace

void DetectLanguageCode(int32_t* fullCode, int32_t* shortCode) {
  const std::string language = WideToUtf8(GetIso639LanguageName());
  const std::string country = WideToUtf8(GetIso3166CountryName());
  const uint32_t shortBits = ByteAt(language, 0) | ByteAt(language, 1) << 8;
  const uint32_t fullBits = shortBits | ByteAt(country, 0) << 16 | ByteAt(country, 1) << 24;
  *shortCode = static_cast<int32_t>(shortBits);
  *fullCode = static_cast<int32_t>(fullBits);
}

int32_t ParseLanguageCode(const char* text) {
  if (text == nullptr || *text == '\0') return kNoLanguageCode;
  return PackLanguageLetters(text);
}

void ParseLanguageFileName(LanguageEntry& entry, const std::string& utf8MemberName) {
  const size_t bang = utf8MemberName.find('!');
  if (bang == std::string::npos) return;
  const size_t n = std::min(bang, sizeof entry.name - 1);
  std::memcpy(entry.name, utf8MemberName.data(), n);
  entry.name[n] = '\0';
  // A '!' that ends the name leaves no code (-1); a '.' right after it
  // gives the empty code 0.
  entry.code = ParseLanguageCode(utf8MemberName.c_str() + bang + 1);
}

bool LanguageNameLess(const char* a, const char* b) {
  // strcmp compares the bytes as unsigned values.
  return std::strcmp(a, b) < 0;
}

int32_t FindLanguage(int32_t code) {
  for (size_t i = 0; i < LanguageList.size(); ++i) {
    if (LanguageList[i].code == code) return static_cast<int32_t>(i);
  }
  return -1;
}

void BuildLanguageList(ZipArchive& zip) {
  LanguageList.clear();
  LanguageEntry english{};
  std::strcpy(english.name, "English");
  english.code = kEnglishLanguageCode;
  LanguageList.push_back(english);
  for (const std::wstring& member : zip.Names()) {
    if (member.find(L'!') == std::wstring::npos) continue;
    LanguageEntry entry{};
    entry.code = 0;
    entry.fileName = member;
    ParseLanguageFileName(entry, WideToUtf8(member));
    LanguageList.push_back(std::move(entry));
  }
  std::sort(LanguageList.begin(), LanguageList.end(),
            [](const LanguageEntry& a, const LanguageEntry& b) { return LanguageNameLess(a.name, b.name); });
}

void ApplyHostLanguageOverride() { ApplyLanguageOverride(HostLanguageOverridePath().c_str()); }

void LoadLanguage(const int32_t& code) {
  int32_t fullCode = code;
  int32_t shortCode = code;
  if (code < 0) DetectLanguageCode(&fullCode, &shortCode);
  try {
    // The archive is read in place from the DLL's resource while this call
    // runs; both go away at its end.
    ZipArchive zip;
    zip.Open(std::make_shared<ResourceData>());
    BuildLanguageList(zip);
    const LanguageEntry* chosen = FirstWithCode(fullCode);
    if (chosen == nullptr) chosen = FirstWithCode(shortCode);
    if (chosen != nullptr && !chosen->fileName.empty()) {
      ApplyLanguageFile(zip, chosen->fileName);
    } else {
      ResetStringsToEnglish();
    }
    ApplyHostLanguageOverride();
  } catch (const std::bad_alloc&) {
    // Out of memory part-way: the table keeps valid texts, English or
    // translated, and the extension carries on with them.
  }
}
