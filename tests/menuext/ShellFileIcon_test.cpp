// The placeholder icon handler as the shell drives it: created by the real
// ShellMenuExt.dll's class factory (loaded with LoadLibrary), given a path
// through IPersistFile::Load, asked GetIconLocation and Extract. Where a
// test must look at the process-wide bitmap cache, which the DLL keeps to
// itself, it drives the same class linked into the test instead.
// test-libs: menuext_core
// test-lock: appdata
#include <windows.h>
#include <gdiplus.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/com/GdiplusUser.h"
#include "menuext/IconBitmap.h"
#include "menuext/PlaceholderIcon.h"
#include "menuext/ShellFileIcon.h"
#include "support/ChildProcess.h"
#include "support/ShellIds.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"

namespace vantrel::test {
namespace {

const HICON kUntouched = reinterpret_cast<HICON>(static_cast<INT_PTR>(0x5A5A));

// Owns a COM pointer.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(Ref&& other) noexcept : p(other.p) { other.p = nullptr; }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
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

TEST_F(ShellFileIconDllTest, IconLocationSaysNoFileAndNoCaching) {
  ASSERT_EQ(persist->Load(disk.Placeholder(L"a.pdf.vxln", 20).c_str(), STGM_READ), S_OK);
  wchar_t buffer[MAX_PATH];
  wmemset(buffer, L'#', MAX_PATH);
  int index = 1234;
  UINT flags = 0;
  EXPECT_EQ(extract->GetIconLocation(GIL_FORSHELL, buffer, MAX_PATH, &index, &flags), S_OK);
  EXPECT_EQ(flags, static_cast<UINT>(GIL_NOTFILENAME | GIL_DONTCACHE));
  EXPECT_EQ(flags, 0x18u);
  EXPECT_EQ(index, 1234);
  for (wchar_t c : buffer) ASSERT_EQ(c, L'#');
}

// Mended: a null out pointer is refused instead of written through.
TEST_F(ShellFileIconDllTest, NullOutPointersAreRefused) {
  ASSERT_EQ(persist->Load(disk.Placeholder(L"a.pdf.vxln", 20).c_str(), STGM_READ), S_OK);
  int index = 0;
  EXPECT_EQ(extract->GetIconLocation(0, nullptr, 0, &index, nullptr), E_POINTER);
  HICON icon = kUntouched;
  EXPECT_EQ(extract->Extract(nullptr, 0, nullptr, &icon, MAKELONG(32, 16)), E_POINTER);
  EXPECT_EQ(icon, kUntouched);
  EXPECT_EQ(extract->Extract(nullptr, 0, &icon, nullptr, MAKELONG(32, 16)), E_POINTER);
  EXPECT_EQ(icon, kUntouched);
  EXPECT_EQ(extract->Extract(nullptr, 0, nullptr, nullptr, MAKELONG(32, 16)), E_POINTER);
}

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

const int kSmall = 16;  // the system's small icon under Wine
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
