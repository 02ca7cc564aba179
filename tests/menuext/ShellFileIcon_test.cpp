// The placeholder icon handler as the shell drives it: created by the real
// ShellMenuExt.dll's class factory (loaded with LoadLibrary), given a path
// through IPersistFile::Load, asked GetIconLocation and Extract. Where a
// test must look at the process-wide bitmap cache, which the DLL keeps to
// itself, it drives the same class linked into the test instead. What the
// DLL reads from disk is counted through FileCallSeam on the DLL's own
// file calls.
// test-libs: menuext_core psapi
// test-lock: appdata driveroot
#include <windows.h>
#include <gdiplus.h>
#include <psapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/com/GdiplusUser.h"
#include "menuext/IconBitmap.h"
#include "menuext/PlaceholderIcon.h"
#include "menuext/ShellFileIcon.h"
#include "support/ChildProcess.h"
#include "support/FileCallSeam.h"
#include "support/ShellIds.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"
#include "support/Text.h"

namespace vantrel::test {
namespace {

const HICON kUntouched = reinterpret_cast<HICON>(static_cast<INT_PTR>(0x5A5A));
const int kSmall = 16;  // the system's small icon under Wine

// Owns a COM pointer.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(Ref&& other) noexcept : p(other.p) { other.p = nullptr; }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Reset();
      p = std::exchange(other.p, nullptr);
    }
    return *this;
  }
  ~Ref() { Reset(); }
  void Reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T* operator->() const { return p; }
  void** Out() { return reinterpret_cast<void**>(&p); }
};

struct IconSize {
  int width = 0;
  int height = 0;
};
IconSize SizeOf(HICON icon) {
  IconSize size;
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return size;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
  size.width = bitmap.bmWidth;
  size.height = bitmap.bmHeight;
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return size;
}

// An icon's pixels, ARGB, top row first; empty for no icon.
std::vector<uint32_t> PixelsOf(HICON icon) {
  std::vector<uint32_t> pixels;
  std::unique_ptr<Gdiplus::Bitmap> bitmap(icon ? IconToBitmap(icon) : nullptr);
  if (!bitmap) return pixels;
  const Gdiplus::Rect rect(0, 0, static_cast<INT>(bitmap->GetWidth()),
                           static_cast<INT>(bitmap->GetHeight()));
  Gdiplus::BitmapData data{};
  if (bitmap->LockBits(&rect, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) !=
      Gdiplus::Ok)
    return pixels;
  for (UINT y = 0; y < data.Height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(data.Scan0) +
                                                        static_cast<INT_PTR>(y) * data.Stride);
    pixels.insert(pixels.end(), row, row + data.Width);
  }
  bitmap->UnlockBits(&data);
  return pixels;
}

// The memory this process has committed (Wine leaves PrivateUsage at 0;
// its commit charge says the same).
long long CommittedBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof(counters);
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof(counters));
  return static_cast<long long>(counters.PrivateUsage ? counters.PrivateUsage
                                                      : counters.PagefileUsage);
}

// A placeholder of type number `type`: the text after the last '.' of
// "d.<type>\file" is a type key of its own, while the shell, which goes by
// the file name's extension, gives every such placeholder the icon of files
// without an extension, on any system.
std::wstring TypedPlaceholder(SyncFolderBuilder& disk, int type, int percent) {
  return disk.Placeholder(L"d." + std::to_wstring(type) + L"\\file.vxln", percent);
}
// Percentages in steps of 5, all 21 of them in a shuffled cycle.
int PercentOf(int i) { return 5 * ((i * 8) % 21); }

// The GDI objects this process holds. Windows counts them; Wine's
// GetGuiResources answers 0, so there they are counted as the room left in
// the process's GDI handle table, found by making 1-pixel bitmaps until GDI
// refuses and deleting them again (a seam: only differences of this count
// mean anything).
long long GdiObjectsInUse() {
  const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (counted != 0) return counted;
  std::vector<HBITMAP> probes;
  probes.reserve(0x10000);
  while (probes.size() < 0x20000) {
    const HBITMAP probe = CreateBitmap(1, 1, 1, 1, nullptr);
    if (probe == nullptr) break;
    probes.push_back(probe);
  }
  for (HBITMAP probe : probes) DeleteObject(probe);
  return 0x10000 - static_cast<long long>(probes.size());
}

// ShellMenuExt.dll as built, beside the test, loaded the way COM loads it.
class ShellMenuExtDll {
 public:
  ShellMenuExtDll() {
    module_ = LoadLibraryW((CurrentProgramFolder() + L"\\ShellMenuExt.dll").c_str());
    if (module_) {
      getClassObject_ = reinterpret_cast<GetClassObject>(
          reinterpret_cast<void (*)()>(GetProcAddress(module_, "DllGetClassObject")));
      canUnloadNow_ = reinterpret_cast<CanUnloadNowFunction>(
          reinterpret_cast<void (*)()>(GetProcAddress(module_, "DllCanUnloadNow")));
    }
  }
  ~ShellMenuExtDll() {
    if (module_) FreeLibrary(module_);
  }
  bool Loaded() const { return getClassObject_ && canUnloadNow_; }
  HMODULE Module() const { return module_; }

  HRESULT Create(unsigned index, REFIID iid, void** out) const {
    *out = nullptr;
    Ref<IClassFactory> factory;
    const GUID clsid = ProductClassId(index);
    HRESULT hr = getClassObject_(clsid, IID_IClassFactory, factory.Out());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, iid, out);
  }
  HRESULT CanUnloadNow() const { return canUnloadNow_(); }

 private:
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
  HMODULE module_ = nullptr;
  GetClassObject getClassObject_ = nullptr;
  CanUnloadNowFunction canUnloadNow_ = nullptr;
};

class ShellFileIconDllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dll.Loaded());
    ASSERT_EQ(dll.Create(1, kIidExtractIconW, extract.Out()), S_OK);
    ASSERT_EQ(extract->QueryInterface(IID_IPersistFile, persist.Out()), S_OK);
  }

  HRESULT Extract(UINT sizes, HICON& large, HICON& small) {
    large = small = kUntouched;
    return extract->Extract(L"ignored", 0, &large, &small, sizes);
  }

  ShellMenuExtDll dll;
  Ref<IExtractIconW> extract;
  Ref<IPersistFile> persist;
  TempFolder temp;
  SyncFolderBuilder disk{temp.Path()};
};

TEST_F(ShellFileIconDllTest, BothClassIdentifiersMakeTheHandler) {
  for (unsigned index : {1u, 6u}) {
    Ref<IExtractIconW> other;
    EXPECT_EQ(dll.Create(index, kIidExtractIconW, other.Out()), S_OK) << index;
    Ref<IPersistFile> file;
    EXPECT_EQ(dll.Create(index, IID_IPersistFile, file.Out()), S_OK) << index;
  }
}

TEST_F(ShellFileIconDllTest, QueryInterfaceGivesOneIdentity) {
  Ref<IUnknown> fromExtract, fromPersist;
  ASSERT_EQ(extract->QueryInterface(IID_IUnknown, fromExtract.Out()), S_OK);
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, fromPersist.Out()), S_OK);
  EXPECT_EQ(fromExtract.p, fromPersist.p);
  EXPECT_EQ(static_cast<void*>(fromExtract.p), static_cast<void*>(extract.p))
      << "IUnknown is the IExtractIconW part";
  Ref<IExtractIconW> again;
  ASSERT_EQ(persist->QueryInterface(kIidExtractIconW, again.Out()), S_OK);
  EXPECT_EQ(again.p, extract.p);

  for (const IID* refused : {&IID_IPersist, &IID_IShellExtInit, &IID_IContextMenu}) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(extract->QueryInterface(*refused, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ShellFileIconDllTest, PersistFileDoesNothingButLoad) {
  CLSID clsid = IID_IPersist;
  EXPECT_EQ(persist->GetClassID(&clsid), E_NOTIMPL);
  EXPECT_TRUE(IsEqualGUID(clsid, IID_IPersist)) << "nothing written";
  EXPECT_EQ(persist->IsDirty(), E_NOTIMPL);
  EXPECT_EQ(persist->Save(L"C:\\x.vxln", TRUE), E_NOTIMPL);
  EXPECT_EQ(persist->SaveCompleted(L"C:\\x.vxln"), E_NOTIMPL);
  LPOLESTR name = reinterpret_cast<LPOLESTR>(static_cast<INT_PTR>(0x77));
  EXPECT_EQ(persist->GetCurFile(&name), E_NOTIMPL);
  EXPECT_EQ(name, reinterpret_cast<LPOLESTR>(static_cast<INT_PTR>(0x77)));
  EXPECT_EQ(persist->Load(L"C:\\s\\a.vxln", STGM_READ), S_OK);
  EXPECT_EQ(persist->Load(nullptr, STGM_READ), E_POINTER);
}

// Mended: answering S_OK, GetIconLocation writes a defined location (the
// empty name: there is no icon file) and index 0, whatever the caller's
// buffer and index held before; callers other than Explorer read them.
TEST_F(ShellFileIconDllTest, IconLocationSaysNoFileAndNoCaching) {
  ASSERT_EQ(persist->Load(disk.Placeholder(L"a.pdf.vxln", 20).c_str(), STGM_READ), S_OK);
  for (UINT size : {static_cast<UINT>(MAX_PATH), 1u}) {
    SCOPED_TRACE(size);
    wchar_t buffer[MAX_PATH];
    wmemset(buffer, L'#', MAX_PATH);
    int index = 1234;
    UINT flags = 0xBAD;
    EXPECT_EQ(extract->GetIconLocation(GIL_FORSHELL, buffer, size, &index, &flags), S_OK);
    EXPECT_EQ(flags, static_cast<UINT>(GIL_NOTFILENAME | GIL_DONTCACHE));
    EXPECT_EQ(flags, 0x18u);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(buffer[0], L'\0');
    for (UINT i = size; i < MAX_PATH; ++i) ASSERT_EQ(buffer[i], L'#') << "written past the buffer at " << i;
  }
  // Without room, or without a buffer or index, the rest is still answered.
  wchar_t untouched = L'#';
  int index = 1234;
  UINT flags = 0;
  EXPECT_EQ(extract->GetIconLocation(0, &untouched, 0, &index, &flags), S_OK);
  EXPECT_EQ(untouched, L'#');
  EXPECT_EQ(index, 0);
  EXPECT_EQ(flags, 0x18u);
  flags = 0;
  EXPECT_EQ(extract->GetIconLocation(0, nullptr, MAX_PATH, nullptr, &flags), S_OK);
  EXPECT_EQ(flags, 0x18u);
}

TEST_F(ShellFileIconDllTest, IconLocationNeedsItsFlagsPointer) {
  ASSERT_EQ(persist->Load(disk.Placeholder(L"a.pdf.vxln", 20).c_str(), STGM_READ), S_OK);
  int index = 0;
  EXPECT_EQ(extract->GetIconLocation(0, nullptr, 0, &index, nullptr), E_POINTER);
}

// Explorer asks for the large and the small icon in one Extract: the
// placeholder's status, the walk to its sync folder and the identity are
// read once for both, as for one size.
struct ReadOnceCase {
  const char* name;
  UINT sizes;
  bool status;
};
void PrintTo(const ReadOnceCase& c, std::ostream* os) { *os << c.name; }

const ReadOnceCase kReadOnceCases[] = {
    {"TwoSizesWithStatus", MAKELONG(48, 16), true},
    {"JumboAndSmallWithoutStatus", MAKELONG(256, 16), false},
    {"OneSize", MAKELONG(32, 32), true},
};

class ReadOnceTest : public ShellFileIconDllTest, public ::testing::WithParamInterface<ReadOnceCase> {};

TEST_P(ReadOnceTest, PlaceholderIsReadOnceForBothSizes) {
  const ReadOnceCase& c = GetParam();
  const std::wstring root = disk.SyncFolder(L"Sync", {2, true, std::nullopt});
  const std::wstring placeholder = c.status ? disk.Placeholder(L"Sync\\a\\b\\report.pdf.vxln", 45)
                                            : disk.File(L"Sync\\a\\b\\report.pdf.vxln");
  ASSERT_EQ(persist->Load(placeholder.c_str(), STGM_READ), S_OK);
  FileCallSeam seam(dll.Module());
  ASSERT_TRUE(seam.Installed());
  HICON large, small;
  ASSERT_EQ(Extract(c.sizes, large, small), S_OK);
  EXPECT_EQ(seam.Count(FileCall::Kind::Open, placeholder + L":com.vantrel.Sync"), 1u);
  EXPECT_EQ(seam.Count(FileCall::Kind::Open, root + L"\\.sync\\ID:com.vantrel.Sync"), 1u);
  for (const wchar_t* folder : {L"Sync\\a\\b", L"Sync\\a", L"Sync"}) {
    const std::wstring marker = disk.PathOf(folder) + L"\\.sync\\ID";
    size_t probes = 0;
    for (const FileCall& call : seam.Calls()) probes += call.path == marker ? 1 : 0;
    EXPECT_EQ(probes, 1u) << std::string(marker.begin(), marker.end());
  }
  for (HICON icon : {large, small}) {
    EXPECT_NE(icon, nullptr);
    if (icon && icon != kUntouched) DestroyIcon(icon);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadOnceTest, ::testing::ValuesIn(kReadOnceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Mended: both of Extract's out pointers are optional. A null one receives
// nothing, the other icon is still made and handed out, and no icon is left
// without an owner (the process holds as many GDI objects afterwards as
// before: a lost icon keeps its colour and mask bitmaps).
struct NullOutCase {
  const char* name;
  UINT sizes;
  bool wantLarge, wantSmall;
  int width;  // of the icon handed out
};
void PrintTo(const NullOutCase& c, std::ostream* os) { *os << c.name; }

const NullOutCase kNullOutCases[] = {
    {"OneSizeLargeOnly", MAKELONG(48, 48), true, false, kSmall},
    {"OneSizeSmallOnly", MAKELONG(48, 48), false, true, kSmall},
    {"TwoSizesLargeOnly", MAKELONG(48, 16), true, false, 256},
    {"TwoSizesSmallOnly", MAKELONG(48, 16), false, true, kSmall},
    {"OneSizeNeither", MAKELONG(32, 32), false, false, 0},
    {"TwoSizesNeither", MAKELONG(48, 16), false, false, 0},
};

class NullOutTest : public ShellFileIconDllTest,
                    public ::testing::WithParamInterface<NullOutCase> {};

TEST_P(NullOutTest, NullPointerGetsNothingTheOtherGetsItsIcon) {
  const NullOutCase& c = GetParam();
  ASSERT_EQ(persist->Load(disk.Placeholder(L"a.pdf.vxln", 20).c_str(), STGM_READ), S_OK);
  // Once with both pointers, so that whatever GDI and GDI+ keep for good
  // is made before the count.
  HICON large, small;
  ASSERT_EQ(Extract(MAKELONG(48, 16), large, small), S_OK);
  DestroyIcon(large);
  DestroyIcon(small);
  ASSERT_EQ(Extract(MAKELONG(48, 48), large, small), S_OK);
  DestroyIcon(large);
  DestroyIcon(small);

  const long long before = GdiObjectsInUse();
  for (int round = 0; round < 5; ++round) {
    large = small = kUntouched;
    ASSERT_EQ(extract->Extract(nullptr, 0, c.wantLarge ? &large : nullptr,
                               c.wantSmall ? &small : nullptr, c.sizes),
              S_OK);
    for (auto [wanted, icon] : {std::pair{c.wantLarge, large}, std::pair{c.wantSmall, small}}) {
      if (wanted) {
        ASSERT_NE(icon, nullptr);
        ASSERT_NE(icon, kUntouched);
        EXPECT_EQ(SizeOf(icon).width, c.width);
        EXPECT_TRUE(DestroyIcon(icon));
      } else {
        EXPECT_EQ(icon, kUntouched);
      }
    }
  }
  EXPECT_EQ(GdiObjectsInUse(), before) << "an icon made and left without an owner";
}

INSTANTIATE_TEST_SUITE_P(Pointers, NullOutTest, ::testing::ValuesIn(kNullOutCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExtensionCase {
  const char* name;
  const wchar_t* file;  // below the temporary folder; null: no Load at all
  HRESULT expected;
};
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

const ExtensionCase kExtensionCases[] = {
    {"Placeholder", L"report.pdf.vxln", S_OK},
    {"UpperCase", L"REPORT.PDF.VXLN", S_OK},
    {"MixedCase", L"notes.txt.VxLn", S_OK},
    {"NoTargetExtension", L"README.vxln", S_OK},
    {"PlaceholderExtensionNotLast", L"report.vxln.txt", E_NOTIMPL},
    {"LongerExtension", L"report.vxlnx", E_NOTIMPL},
    {"OrdinaryFile", L"report.pdf", E_NOTIMPL},
    {"NoExtension", L"report", E_NOTIMPL},
    {"BeforeLoad", nullptr, E_NOTIMPL},
};

class ExtensionTest : public ShellFileIconDllTest,
                      public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(ExtensionTest, OnlyPlaceholderFilesAreServed) {
  const ExtensionCase& c = GetParam();
  if (c.file) {
    ASSERT_EQ(persist->Load(disk.Placeholder(c.file, 35).c_str(), STGM_READ), S_OK);
  }
  HICON large, small;
  EXPECT_EQ(Extract(MAKELONG(32, 16), large, small), c.expected);
  if (c.expected == S_OK) {
    EXPECT_EQ(SizeOf(large).width, 256);
    EXPECT_EQ(SizeOf(small).width, GetSystemMetrics(SM_CXSMICON));
    DestroyIcon(large);
    DestroyIcon(small);
  } else {
    EXPECT_EQ(large, kUntouched) << "nothing written";
    EXPECT_EQ(small, kUntouched) << "nothing written";
  }
}

INSTANTIATE_TEST_SUITE_P(Names, ExtensionTest, ::testing::ValuesIn(kExtensionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A placeholder named like a DOS device ("aux.pdf.vxln") comes from a sync
// peer on another system. Its plain path names the device, under Wine as
// on Windows 10; the icon must show the placeholder's own status. Each one
// equals, pixel for pixel, the icon of an ordinarily named placeholder of
// the same type and status in the same selective sync folder.
TEST_F(ShellFileIconDllTest, PlaceholdersNamedLikeDevicesShowTheirOwnStatus) {
  SyncFolderBuilder longForm(L"\\\\?\\" + temp.Path());
  longForm.SyncFolder(L"Sel", {2, true, std::nullopt});
  const auto pixelsOf = [&](const std::wstring& name) {
    const std::wstring path = longForm.Placeholder(L"Sel\\" + name, 40).substr(4);
    Ref<IExtractIconW> handler;
    Ref<IPersistFile> file;
    std::pair<std::vector<uint32_t>, std::vector<uint32_t>> pixels;
    if (dll.Create(1, kIidExtractIconW, handler.Out()) != S_OK ||
        handler->QueryInterface(IID_IPersistFile, file.Out()) != S_OK ||
        file->Load(path.c_str(), STGM_READ) != S_OK) {
      ADD_FAILURE() << "no handler for " << std::string(path.begin(), path.end());
      return pixels;
    }
    HICON large = kUntouched, small = kUntouched;
    EXPECT_EQ(handler->Extract(L"ignored", 0, &large, &small, MAKELONG(32, 16)), S_OK);
    pixels = {PixelsOf(large), PixelsOf(small)};
    for (HICON icon : {large, small}) {
      if (icon != nullptr && icon != kUntouched) DestroyIcon(icon);
    }
    return pixels;
  };
  const auto reference = pixelsOf(L"doc.pdf.vxln");
  ASSERT_FALSE(reference.first.empty());
  ASSERT_FALSE(reference.second.empty());
  for (const wchar_t* name : {L"aux.pdf.vxln", L"COM1.pdf.vxln", L"con .pdf.vxln", L"Lpt2.pdf.vxln"}) {
    const auto pixels = pixelsOf(name);
    EXPECT_TRUE(pixels.first == reference.first) << "large icon of " << Utf8FromWide(name);
    EXPECT_TRUE(pixels.second == reference.second) << "small icon of " << Utf8FromWide(name);
  }
}

TEST_F(ShellFileIconDllTest, AllObjectsReleasedLetTheDllUnload) {
  ASSERT_EQ(persist->Load(disk.Placeholder(L"a.pdf.vxln", 20).c_str(), STGM_READ), S_OK);
  HICON large, small;
  ASSERT_EQ(Extract(MAKELONG(48, 16), large, small), S_OK);
  DestroyIcon(large);
  DestroyIcon(small);
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
  extract.Reset();
  persist.Reset();
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

// Mended: a handler that the host keeps alive no longer grows the bitmap
// cache without bound. Through the DLL as built the cache cannot be seen,
// its memory can: once the cache has been filled and emptied a few times,
// 300 more distinct placeholders (each a 256-pixel type bitmap of its own,
// 75 MiB if all were kept) leave the process's memory where it was.
TEST_F(ShellFileIconDllTest, OneLivingHandlerKeepsItsMemoryBounded) {
  const auto draw = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::wstring file = TypedPlaceholder(disk, i, PercentOf(i));
      ASSERT_EQ(persist->Load(file.c_str(), STGM_READ), S_OK);
      HICON large, small;
      ASSERT_EQ(Extract(MAKELONG(256, 16), large, small), S_OK);
      ASSERT_EQ(SizeOf(large).width, 256) << i;
      DestroyIcon(large);
      DestroyIcon(small);
    }
  };
  draw(0, 100);
  const long long before = CommittedBytes();
  draw(100, 400);
  const long long grown = CommittedBytes() - before;
  EXPECT_LT(grown, 24ll << 20) << "grew by " << (grown >> 20) << " MiB";
}

// ---------------------------------------------------------------------------
// The class linked into the test, where the cache can be seen.

class ShellFileIconCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { EmptyBitmapCache(); }
  void TearDown() override { EmptyBitmapCache(); }

  static Ref<IExtractIconW> NewHandler(const std::wstring& path) {
    Ref<IExtractIconW> handler;
    EXPECT_EQ(CreateComObject<ShellFileIcon>(kIidExtractIconW, handler.Out()), S_OK);
    Ref<IPersistFile> file;
    if (handler.p && handler->QueryInterface(IID_IPersistFile, file.Out()) == S_OK) {
      file->Load(path.c_str(), STGM_READ);
    }
    return handler;
  }
  static ShellFileIcon* Object(const Ref<IExtractIconW>& handler) {
    return static_cast<ShellFileIcon*>(handler.p);
  }

  GdiplusUser gdiplus;
  TempFolder temp;
  SyncFolderBuilder disk{temp.Path()};
};

struct SizesCase {
  const char* name;
  UINT sizes;
  IconSize large, small;
  std::vector<std::wstring> keys;
};
void PrintTo(const SizesCase& c, std::ostream* os) { *os << c.name; }

class SizeWordsTest : public ShellFileIconCacheTest,
                      public ::testing::WithParamInterface<SizesCase> {};

TEST_P(SizeWordsTest, OneSizeMakesTheSmallStyleOnceTwoSizesMakeBoth) {
  const SizesCase& c = GetParam();
  Ref<IExtractIconW> handler = NewHandler(disk.Placeholder(L"report.pdf.vxln", 45));
  HICON large = nullptr, small = nullptr;
  ASSERT_EQ(handler->Extract(nullptr, 0, &large, &small, c.sizes), S_OK);
  ASSERT_TRUE(large && small);
  EXPECT_NE(large, small) << "two handles the caller destroys one by one";
  EXPECT_EQ(SizeOf(large).width, c.large.width);
  EXPECT_EQ(SizeOf(small).width, c.small.width);
  EXPECT_EQ(BitmapCacheKeys(), c.keys);
  DestroyIcon(large);
  DestroyIcon(small);
}

const SizesCase kSizesCases[] = {
    {"SameSizeBoth", MAKELONG(48, 48), {kSmall, kSmall}, {kSmall, kSmall}, {L".pdfS", L"45S"}},
    {"SmallBoth", MAKELONG(16, 16), {kSmall, kSmall}, {kSmall, kSmall}, {L".pdfS", L"45S"}},
    {"LargeAndSmall", MAKELONG(48, 16), {256, 256}, {kSmall, kSmall},
     {L".pdfL", L".pdfS", L"45L", L"45S"}},
    {"JumboAndSmall", MAKELONG(256, 16), {256, 256}, {kSmall, kSmall},
     {L".pdfL", L".pdfS", L"45L", L"45S"}},
};

INSTANTIATE_TEST_SUITE_P(Words, SizeWordsTest, ::testing::ValuesIn(kSizesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellFileIconCacheTest, LongNameIsCutTo259Characters) {
  // 300 characters ending in ".vxln": the cut takes the extension away.
  std::wstring name = L"C:\\s\\" + std::wstring(300 - 10, L'n') + L".vxln";
  ASSERT_EQ(name.size(), 300u);
  Ref<IExtractIconW> handler = NewHandler(name);
  EXPECT_EQ(wcslen(Object(handler)->LoadedPath()), 259u);
  EXPECT_EQ(std::wstring(Object(handler)->LoadedPath()), name.substr(0, 259));
  HICON large = kUntouched, small = kUntouched;
  EXPECT_EQ(handler->Extract(nullptr, 0, &large, &small, MAKELONG(32, 16)), E_NOTIMPL);

  // 300 characters whose first 259 end in ".vxln": served from the cut path.
  std::wstring cut = L"C:\\s\\" + std::wstring(259 - 10, L'k') + L".vxln";
  ASSERT_EQ(cut.size(), 259u);
  Ref<IExtractIconW> second = NewHandler(cut + std::wstring(41, L'z'));
  EXPECT_EQ(std::wstring(Object(second)->LoadedPath()), cut);
  EXPECT_EQ(second->Extract(nullptr, 0, &large, &small, MAKELONG(32, 32)), S_OK);
  EXPECT_NE(large, nullptr);
  DestroyIcon(large);
  DestroyIcon(small);
}

TEST_F(ShellFileIconCacheTest, AnyDestructionEmptiesTheCacheWhileOthersLive) {
  const std::wstring file = disk.Placeholder(L"movie.mp4.vxln", 60);
  Ref<IExtractIconW> first = NewHandler(file);
  Ref<IExtractIconW> second = NewHandler(file);
  HICON large = nullptr, small = nullptr;
  ASSERT_EQ(first->Extract(nullptr, 0, &large, &small, MAKELONG(32, 16)), S_OK);
  DestroyIcon(large);
  DestroyIcon(small);
  EXPECT_EQ(BitmapCacheKeys().size(), 4u);

  second.Reset();
  EXPECT_TRUE(BitmapCacheKeys().empty());

  // The next request fetches and draws again.
  ASSERT_EQ(first->Extract(nullptr, 0, &large, &small, MAKELONG(16, 16)), S_OK);
  EXPECT_NE(large, nullptr);
  DestroyIcon(large);
  DestroyIcon(small);
  EXPECT_EQ(BitmapCacheKeys(), (std::vector<std::wstring>{L".mp4S", L"60S"}));
}

// The cache's capacity, seen through one handler that the host keeps alive
// and loads with one placeholder after another.
class CacheCapacityTest : public ShellFileIconCacheTest {
 protected:
  struct Icons {
    std::vector<uint32_t> large, small;
  };

  // The icons of file from handler: both styles for MAKELONG(48, 16), the
  // small style alone for one size.
  static Icons ExtractIcons(IExtractIconW* handler, const std::wstring& file, UINT sizes) {
    Icons icons;
    Ref<IPersistFile> persist;
    EXPECT_EQ(handler->QueryInterface(IID_IPersistFile, persist.Out()), S_OK);
    if (!persist.p) return icons;
    EXPECT_EQ(persist->Load(file.c_str(), STGM_READ), S_OK);
    HICON large = nullptr, small = nullptr;
    EXPECT_EQ(handler->Extract(nullptr, 0, &large, &small, sizes), S_OK);
    icons.large = PixelsOf(large);
    icons.small = PixelsOf(small);
    DestroyIcon(large);
    DestroyIcon(small);
    return icons;
  }

  void SetUp() override {
    ShellFileIconCacheTest::SetUp();
    // Each percentage composed with a fresh cache: a handler of its own,
    // whose destruction empties the cache again.
    for (int step = 0; step <= 20; ++step) {
      Ref<IExtractIconW> once = NewHandler(std::wstring());
      fresh[step] = ExtractIcons(once.p, disk.Placeholder(L"d.ref\\file.vxln", step * 5),
                                 MAKELONG(48, 16));
      ASSERT_EQ(fresh[step].large.size(), 256u * 256u);
      ASSERT_EQ(fresh[step].small.size(), static_cast<size_t>(kSmall * kSmall));
    }
    ASSERT_TRUE(BitmapCacheKeys().empty());
    handler = NewHandler(std::wstring());
  }

  Icons fresh[21];
  Ref<IExtractIconW> handler;
};

// Mended: the cache of one living handler stays within its capacity; it is
// emptied again and again, and every icon is still the one a fresh cache
// composes for the same percentage.
TEST_F(CacheCapacityTest, ManyPlaceholdersStayWithinTheCapacity) {
  size_t previous = 0;
  int emptyings = 0;
  for (int i = 0; i < 150; ++i) {
    const int percent = PercentOf(i);
    const Icons icons =
        ExtractIcons(handler.p, TypedPlaceholder(disk, i, percent), MAKELONG(48, 16));
    const size_t entries = BitmapCacheKeys().size();
    ASSERT_LE(entries, kBitmapCacheCapacity) << "placeholder " << i;
    if (entries < previous) ++emptyings;
    previous = entries;
    ASSERT_TRUE(icons.large == fresh[percent / 5].large) << "placeholder " << i << ", large";
    ASSERT_TRUE(icons.small == fresh[percent / 5].small) << "placeholder " << i << ", small";
  }
  EXPECT_GE(emptyings, 3) << "the run must cross the capacity again and again";
}

// The emptying falls inside one composition: between the type bitmap's
// store and the ring's, and at the type bitmap's store. What that
// composition draws (the type bitmap it has just stored or copied, the ring
// it has just drawn) must survive it. The small style alone, so that each
// placeholder adds a known number of keys.
TEST_F(CacheCapacityTest, EmptyingInsideACompositionKeepsWhatItDraws) {
  const UINT smallOnly = MAKELONG(16, 16);
  int type = 0;
  // One ring and 62 types: one entry short of the capacity.
  for (; type < 62; ++type) {
    ASSERT_TRUE(ExtractIcons(handler.p, TypedPlaceholder(disk, type, 50), smallOnly).small ==
                fresh[10].small);
  }
  ASSERT_EQ(BitmapCacheKeys().size(), kBitmapCacheCapacity - 1);

  // A new type fills the cache, so the new ring's store empties it.
  Icons icons = ExtractIcons(handler.p, TypedPlaceholder(disk, type++, 75), smallOnly);
  EXPECT_EQ(BitmapCacheKeys(), std::vector<std::wstring>{L"75S"});
  EXPECT_TRUE(icons.small == fresh[15].small) << "emptied at the ring's store";

  // Then the rings stay and each type adds one entry, until a type's store
  // empties the cache.
  for (size_t entries = 1; entries < kBitmapCacheCapacity; ++entries, ++type) {
    ASSERT_TRUE(ExtractIcons(handler.p, TypedPlaceholder(disk, type, 75), smallOnly).small ==
                fresh[15].small);
  }
  ASSERT_EQ(BitmapCacheKeys().size(), kBitmapCacheCapacity);
  icons = ExtractIcons(handler.p, TypedPlaceholder(disk, type, 75), smallOnly);
  EXPECT_EQ(BitmapCacheKeys(),
            (std::vector<std::wstring>{L"." + std::to_wstring(type) + L"\\fileS", L"75S"}));
  EXPECT_TRUE(icons.small == fresh[15].small) << "emptied at the type bitmap's store";
}

// GDI+'s start-up and shut-down replaced by recorders (a seam: the
// emulator's GDI+ works without a start-up, so the order cannot be seen
// from outside): when the last handler goes, its cache is already empty.
std::vector<size_t> cacheSizesAtShutdown;
int FakeStartup(ULONG_PTR* token) {
  *token = 1;
  return 0;
}
void FakeShutdown(ULONG_PTR) { cacheSizesAtShutdown.push_back(BitmapCacheKeys().size()); }
const GdiplusEntryPoints kFakeGdiplus = {FakeStartup, FakeShutdown};

TEST(ShellFileIconLifetime, CacheIsEmptiedBeforeGdiplusShutsDown) {
  ASSERT_EQ(GdiplusUseCount, 0) << "no other GDI+ user in this test";
  TempFolder temp;
  SyncFolderBuilder disk{temp.Path()};
  SetGdiplusEntryPointsForTest(&kFakeGdiplus);
  cacheSizesAtShutdown.clear();
  {
    Ref<IExtractIconW> handler;
    ASSERT_EQ(CreateComObject<ShellFileIcon>(kIidExtractIconW, handler.Out()), S_OK);
    Ref<IPersistFile> file;
    ASSERT_EQ(handler->QueryInterface(IID_IPersistFile, file.Out()), S_OK);
    file->Load(disk.Placeholder(L"a.doc.vxln", 15).c_str(), STGM_READ);
    HICON large = nullptr, small = nullptr;
    ASSERT_EQ(handler->Extract(nullptr, 0, &large, &small, MAKELONG(32, 16)), S_OK);
    DestroyIcon(large);
    DestroyIcon(small);
    EXPECT_EQ(BitmapCacheKeys().size(), 4u);
  }
  SetGdiplusEntryPointsForTest(nullptr);
  EXPECT_EQ(cacheSizesAtShutdown, (std::vector<size_t>{0}));
}

}  // namespace
}  // namespace vantrel::test
