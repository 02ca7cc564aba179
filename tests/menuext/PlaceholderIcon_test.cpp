// The composition of placeholder icons, driven as the icon handler drives
// it: real placeholder files with their status streams and real sync
// folders in a temporary folder, the shell's own icons, GDI+ running. Wine
// has no file associations, so every file type gets the same system icon:
// the tests check the composition (the fade, the disc, the ring's geometry
// and colours at chosen pixels, the cache keys), measured against the shell
// icon the code itself fetched, not against Windows' type pictures.
//
// The Windows-version branch of the folder icon is tested in both forms:
// Wine reports Windows 7 by default (the stock folder icon), and a child
// process started while HKCU\Software\Wine\Version is "win10" takes the
// later-Windows branch (the jumbo image list).
//
// That the disk is read before the cache's lock is taken is seen through
// FileCallSeam on this program's own file calls: each read of the
// placeholder's streams, of the sync-folder markers and of the identity
// checks from another thread whether the lock can be had.
// test-libs: menuext_core
// test-lock: registry appdata driveroot
#include <windows.h>
#include <gdiplus.h>
#include <shellapi.h>
#include <shlobj.h>
#include <commoncontrols.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ScopedLock.h"
#include "foundation/SyncIdentity.h"
#include "foundation/com/GdiplusUser.h"
#include "menuext/IconBitmap.h"
#include "menuext/PlaceholderIcon.h"
#include "menuext/ShellFileIcon.h"
#include "support/ChildProcess.h"
#include "support/FileCallSeam.h"
#include "support/RegistrySandbox.h"
#include "support/SyncFolderBuilder.h"
#include "support/TempFolder.h"

namespace vantrel::test {
namespace {

constexpr uint32_t kArc = 0xFF00C3FF;
constexpr uint32_t kTrack = 0xFFB3B3B3;
constexpr uint32_t kDisc = 0x96FFFFFF;
constexpr size_t kExtensionLength = 5;  // ".vxln"
constexpr IID kIidImageList = {0x46EB5926, 0x582E, 0x4017,
                               {0x9F, 0xDF, 0xE8, 0x99, 0x8D, 0xAA, 0x09, 0x50}};

// The cache's lock, held for a scope.
class ScopedCacheLock {
 public:
  ScopedCacheLock() : lock_(&BitmapCacheLock) {}

 private:
  ScopedLock lock_;
};

// An ARGB picture, top row first.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
  uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
  bool operator==(const Pixels& other) const {
    return width == other.width && height == other.height && argb == other.argb;
  }
};

Pixels PixelsOf(Gdiplus::Bitmap* bitmap) {
  Pixels pixels;
  if (bitmap == nullptr) return pixels;
  pixels.width = static_cast<int>(bitmap->GetWidth());
  pixels.height = static_cast<int>(bitmap->GetHeight());
  const Gdiplus::Rect rect(0, 0, pixels.width, pixels.height);
  Gdiplus::BitmapData data{};
  if (bitmap->LockBits(&rect, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) !=
      Gdiplus::Ok)
    return Pixels{};
  for (int y = 0; y < pixels.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(data.Scan0) +
                                                        static_cast<INT_PTR>(y) * data.Stride);
    pixels.argb.insert(pixels.argb.end(), row, row + pixels.width);
  }
  bitmap->UnlockBits(&data);
  return pixels;
}

Pixels PixelsOf(HICON icon) {
  std::unique_ptr<Gdiplus::Bitmap> bitmap(IconToBitmap(icon));
  return PixelsOf(bitmap.get());
}

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "%08X", value);
  return text;
}

// Whether the exact colour appears within `radius` pixels of (x, y): aliased
// pens of 1 and 1.5 pixels land on one of two neighbouring pixels.
bool ColourNear(const Pixels& p, int x, int y, int radius, uint32_t colour) {
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      const int px = x + dx, py = y + dy;
      if (px >= 0 && py >= 0 && px < p.width && py < p.height && p.At(px, py) == colour)
        return true;
    }
  return false;
}

bool ColourAnywhere(const Pixels& p, uint32_t colour) {
  for (uint32_t value : p.argb)
    if (value == colour) return true;
  return false;
}

// White at alpha 150 drawn over a pixel, as GDI+ blends (source over).
uint32_t DiscOver(uint32_t under) {
  const double sa = 150.0 / 255.0;
  const double da = ((under >> 24) & 0xFF) / 255.0;
  const double outA = sa + da * (1 - sa);
  uint32_t result = static_cast<uint32_t>(std::lround(outA * 255)) << 24;
  for (int shift : {16, 8, 0}) {
    const double dc = (under >> shift) & 0xFF;
    const double c = (255.0 * sa + dc * da * (1 - sa)) / outA;
    result |= static_cast<uint32_t>(std::lround(c)) << shift;
  }
  return result;
}

bool Close(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {24, 16, 8, 0}) {
    const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > tolerance) return false;
  }
  return true;
}

// The geometry of the ring for the two usual sizes: disc square, ring square.
struct Style {
  const char* name;
  bool large;
  int size;
  int discAt, discSide, ringAt, ringSide;
  int discOnlyY;  // a row at the disc's bottom, below the ring
  const wchar_t* suffix;
};
void PrintTo(const Style& s, std::ostream* os) { *os << s.name; }
const Style kStyles[] = {
    {"Small", false, 16, 2, 11, 3, 8, 12, L"S"},
    {"Large", true, 256, 35, 179, 53, 143, 208, L"L"},
};

class PlaceholderIconTest : public ::testing::Test {
 protected:
  void SetUp() override { EmptyBitmapCache(); }
  void TearDown() override { EmptyBitmapCache(); }

  // The composed icon's pixels; an empty picture when no icon came.
  static Pixels Compose(const std::wstring& placeholder, bool large) {
    HICON icon = ComposePlaceholderIcon(placeholder, kExtensionLength, large);
    Pixels pixels = PixelsOf(icon);
    if (icon) DestroyIcon(icon);
    return pixels;
  }

  // The shell's icon for target, faded as the type bitmap should be.
  static Pixels FadedShellIcon(const std::wstring& target, bool large, bool folder) {
    std::unique_ptr<Gdiplus::Bitmap> bitmap(GetShellIconBitmap(target, large, folder));
    EXPECT_TRUE(bitmap) << "no shell icon";
    ShellFileIcon::FadeBitmap(bitmap.get(), 0.75f);
    return PixelsOf(bitmap.get());
  }

  static std::vector<std::wstring> Keys(std::initializer_list<std::wstring> keys) { return keys; }

  GdiplusUser gdiplus;
  TempFolder temp;
  SyncFolderBuilder disk{temp.Path()};
};

// ---------------------------------------------------------------------------
// The steps on their own

struct FadeCase {
  const char* name;
  uint32_t input;
  float factor;
  uint32_t expected;
};
void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }

const FadeCase kFadeCases[] = {
    // 0.75: a channel becomes c / 4 + 191.25, truncated; alpha stays.
    {"TypeIconFade", 0x4D0064FF, 0.75f, 0x4DBFD8FF},
    {"OddChannels", 0xFF110203, 0.75f, 0xFFC3BFC0},
    {"NoFade", 0x80123456, 0.0f, 0x80123456},
    {"FactorAboveOneIsWhite", 0x01000000, 7.0f, 0x01FFFFFF},
    {"NegativeFactorChangesNothing", 0xFF102030, -2.0f, 0xFF102030},
    {"Half", 0xFF000000, 0.5f, 0xFF7F7F7F},
};

class FadeTest : public PlaceholderIconTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(FadeTest, FadesEachColourChannelTowardWhite) {
  const FadeCase& c = GetParam();
  // A 3 by 2 bitmap, so that rows and stride take part.
  Gdiplus::Bitmap bitmap(3, 2, PixelFormat32bppARGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) bitmap.SetPixel(x, y, Gdiplus::Color(c.input));
  EXPECT_EQ(ShellFileIcon::FadeBitmap(&bitmap, c.factor), Gdiplus::Ok);
  const Pixels p = PixelsOf(&bitmap);
  for (uint32_t value : p.argb) EXPECT_EQ(Hex(value), Hex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, FadeTest, ::testing::ValuesIn(kFadeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaceholderIconTest, FadeOfNullBitmapIsRefused) {
  EXPECT_NE(ShellFileIcon::FadeBitmap(nullptr, 0.75f), Gdiplus::Ok);
}

class RingTest : public PlaceholderIconTest, public ::testing::WithParamInterface<Style> {};

TEST_P(RingTest, DrawsDiscTrackAndArcInTheirSquares) {
  const Style& s = GetParam();
  Gdiplus::Bitmap ring(s.size, s.size, PixelFormat32bppARGB);
  Gdiplus::Graphics(&ring).Clear(Gdiplus::Color(0, 0, 0, 0));
  ShellFileIcon::DrawStatusCircle(&ring, 45);
  const Pixels p = PixelsOf(&ring);
  const int centre = s.ringAt + s.ringSide / 2;
  // Inside the ring only the disc, white at alpha 150; outside the disc's
  // square nothing.
  EXPECT_EQ(Hex(p.At(centre, centre)), Hex(kDisc));
  EXPECT_EQ(p.At(0, 0), 0u);
  EXPECT_EQ(p.At(s.size - 1, s.size - 1), 0u);
  EXPECT_EQ(Hex(p.At(centre, s.discOnlyY)), Hex(kDisc)) << "the disc below the ring";
  // 45 percent from -92 degrees clockwise: the right (0 degrees) and the
  // top are arc, the left and the bottom the grey track.
  EXPECT_TRUE(ColourNear(p, s.ringAt + s.ringSide, centre, 1, kArc)) << "right";
  EXPECT_TRUE(ColourNear(p, centre, s.ringAt, 1, kArc)) << "top";
  EXPECT_TRUE(ColourNear(p, s.ringAt, centre, 1, kTrack)) << "left";
  EXPECT_FALSE(ColourNear(p, s.ringAt, centre, 1, kArc)) << "left";
  EXPECT_TRUE(ColourNear(p, centre, s.ringAt + s.ringSide, 1, kTrack)) << "bottom";
  EXPECT_FALSE(ColourNear(p, centre, s.ringAt + s.ringSide, 0, kArc)) << "bottom";
  // Nothing of the ring lies outside the disc's square.
  for (int y = 0; y < s.size; ++y) {
    for (int x = 0; x < s.size; ++x) {
      if (x < s.discAt || y < s.discAt || x > s.discAt + s.discSide || y > s.discAt + s.discSide) {
        ASSERT_EQ(p.At(x, y), 0u) << x << "," << y;
      }
    }
  }

  // The full circle: the left is arc too.
  Gdiplus::Graphics(&ring).Clear(Gdiplus::Color(0, 0, 0, 0));
  ShellFileIcon::DrawStatusCircle(&ring, 100);
  EXPECT_TRUE(ColourNear(PixelsOf(&ring), s.ringAt, centre, 1, kArc));
}

TEST_P(RingTest, NegativePercentDrawsNothing) {
  const Style& s = GetParam();
  Gdiplus::Bitmap ring(s.size, s.size, PixelFormat32bppARGB);
  Gdiplus::Graphics(&ring).Clear(Gdiplus::Color(0, 0, 0, 0));
  ShellFileIcon::DrawStatusCircle(&ring, -5);
  for (uint32_t value : PixelsOf(&ring).argb) ASSERT_EQ(value, 0u);
  ShellFileIcon::DrawStatusCircle(nullptr, 45);  // and no crash
}

INSTANTIATE_TEST_SUITE_P(Sizes, RingTest, ::testing::ValuesIn(kStyles),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
  const char* name;
  const wchar_t* target;
  bool large;
  const wchar_t* expected;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const KeyCase kTypeKeyCases[] = {
    {"Extension", L"C:\\s\\report.pdf", true, L".pdfL"},
    {"NoExtension", L"C:\\s\\README", false, L".S"},
    {"DotInFolderName", L"C:\\a.b\\notes", true, L".b\\notesL"},
    {"FolderPlaceholder", L"C:\\s\\Music.kvx2fldr", true, L".kvx2fldrL"},
    {"CaseIsKept", L"C:\\s\\report.PDF", false, L".PDFS"},
    {"LastDotCounts", L"C:\\s\\archive.tar.gz", false, L".gzS"},
};

class TypeKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TypeKeyTest, IsTheTextFromTheLastDotAndTheStyle) {
  EXPECT_EQ(ShellFileIcon::FileTypeIconKey(GetParam().target, GetParam().large),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TypeKeyTest, ::testing::ValuesIn(kTypeKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressKeyTest, IsTheSignedPercentAndTheStyle) {
  EXPECT_EQ(ShellFileIcon::ProgressOverlayKey(45, true), L"45L");
  EXPECT_EQ(ShellFileIcon::ProgressOverlayKey(0, false), L"0S");
  EXPECT_EQ(ShellFileIcon::ProgressOverlayKey(100, true), L"100L");
  EXPECT_EQ(ShellFileIcon::ProgressOverlayKey(-11, false), L"-11S");
}

TEST_F(PlaceholderIconTest, CacheStoreReplacesAndFindReadsNullAsMissing) {
  const ScopedCacheLock lock;
  ShellFileIcon::BitmapCacheStore(L"aS", nullptr);
  EXPECT_EQ(ShellFileIcon::BitmapCacheFind(L"aS"), nullptr);
  auto* first = new Gdiplus::Bitmap(2, 2, PixelFormat32bppARGB);
  auto* second = new Gdiplus::Bitmap(4, 4, PixelFormat32bppARGB);
  ShellFileIcon::BitmapCacheStore(L"aS", first);
  EXPECT_EQ(ShellFileIcon::BitmapCacheFind(L"aS"), first);
  ShellFileIcon::BitmapCacheStore(L"aS", second);  // deletes first
  EXPECT_EQ(ShellFileIcon::BitmapCacheFind(L"aS"), second);
  EXPECT_EQ(ShellFileIcon::BitmapCacheFind(L"as"), nullptr) << "keys are case-sensitive";
  EXPECT_EQ(BitmapCachePixelBytes(), 4u * 4u * 4u);
}

// A full cache: a new key empties it (deleting every bitmap, as a handler's
// destruction does) and is then stored alone; storing under a key it
// already holds replaces that entry and keeps the others.
TEST_F(PlaceholderIconTest, StoreIntoAFullCacheEmptiesItOnlyForANewKey) {
  const ScopedCacheLock lock;
  for (size_t i = 0; i < kBitmapCacheCapacity; ++i) {
    ShellFileIcon::BitmapCacheStore(std::to_wstring(i) + L"S",
                                    new Gdiplus::Bitmap(2, 2, PixelFormat32bppARGB));
  }
  ASSERT_EQ(BitmapCacheKeys().size(), kBitmapCacheCapacity);

  auto* replacement = new Gdiplus::Bitmap(4, 4, PixelFormat32bppARGB);
  ShellFileIcon::BitmapCacheStore(L"7S", replacement);
  EXPECT_EQ(BitmapCacheKeys().size(), kBitmapCacheCapacity) << "a replacement is no insertion";
  EXPECT_EQ(ShellFileIcon::BitmapCacheFind(L"7S"), replacement);

  auto* newcomer = new Gdiplus::Bitmap(8, 8, PixelFormat32bppARGB);
  ShellFileIcon::BitmapCacheStore(L".pdfL", newcomer);
  EXPECT_EQ(BitmapCacheKeys(), Keys({L".pdfL"}));
  EXPECT_EQ(ShellFileIcon::BitmapCacheFind(L".pdfL"), newcomer);
  EXPECT_EQ(BitmapCachePixelBytes(), 8u * 8u * 4u);
}

// ---------------------------------------------------------------------------
// The composed icon

class ComposeTest : public PlaceholderIconTest, public ::testing::WithParamInterface<Style> {
 protected:
  std::wstring Key(const wchar_t* text) const { return text + std::wstring(GetParam().suffix); }
  int Centre() const { return GetParam().ringAt + GetParam().ringSide / 2; }
};

TEST_P(ComposeTest, StatusDrawsTheRingOverTheFadedTypeIcon) {
  const Style& s = GetParam();
  const std::wstring placeholder = disk.Placeholder(L"docs\\report.pdf.vxln", 45);
  const Pixels icon = Compose(placeholder, s.large);
  const Pixels faded = FadedShellIcon(temp / L"docs\\report.pdf", s.large, false);
  ASSERT_EQ(icon.width, s.size);
  ASSERT_EQ(icon.height, s.size);
  ASSERT_EQ(faded.width, s.size);

  // Outside the disc: the faded type icon, unchanged.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{s.size - 1, 0}, std::pair{0, s.size - 1},
                      std::pair{s.size - 1, s.size - 1}})
    EXPECT_EQ(Hex(icon.At(x, y)), Hex(faded.At(x, y))) << x << "," << y;
  // The middle: white at alpha 150 over the faded icon.
  const int c = Centre();
  EXPECT_TRUE(Close(icon.At(c, c), DiscOver(faded.At(c, c)), 3))
      << Hex(icon.At(c, c)) << " over " << Hex(faded.At(c, c));
  // The arc of 162 degrees on the right, the track on the left.
  EXPECT_TRUE(ColourNear(icon, s.ringAt + s.ringSide, c, 1, kArc));
  EXPECT_TRUE(ColourNear(icon, s.ringAt, c, 1, kTrack));
  EXPECT_FALSE(ColourNear(icon, s.ringAt, c, 1, kArc));

  EXPECT_EQ(BitmapCacheKeys(), Keys({Key(L".pdf"), Key(L"45")}));
}

TEST_P(ComposeTest, NoStatusInSelectiveFolderShowsTheFadedIconAlone) {
  const Style& s = GetParam();
  disk.SyncFolder(L"Sync", {2, true, std::nullopt});
  const std::wstring placeholder = disk.File(L"Sync\\docs\\report.pdf.vxln");
  const Pixels icon = Compose(placeholder, s.large);
  ASSERT_EQ(icon.width, s.size);
  EXPECT_TRUE(icon == FadedShellIcon(temp / L"Sync\\docs\\report.pdf", s.large, false));
  EXPECT_FALSE(ColourAnywhere(icon, kArc));
  EXPECT_FALSE(ColourAnywhere(icon, kTrack));
  EXPECT_EQ(BitmapCacheKeys(), Keys({Key(L".pdf")})) << "no ring key";
}

struct ZeroRingCase {
  const wchar_t* name;
  std::optional<SyncFolderIdentity> root;  // nullopt: no sync folder above
};

TEST_P(ComposeTest, NoStatusOutsideSelectiveFolderDrawsAnEmptyRing) {
  const Style& s = GetParam();
  const ZeroRingCase cases[] = {
      {L"NotSelective", SyncFolderIdentity{2, false, std::nullopt}},
      {L"NoSyncFolder", std::nullopt},
  };
  for (const ZeroRingCase& z : cases) {
    SCOPED_TRACE(testing::Message() << z.name);
    EmptyBitmapCache();
    const std::wstring folder = std::wstring(z.name);
    if (z.root) disk.SyncFolder(folder, *z.root);
    const std::wstring placeholder = disk.File(folder + L"\\report.pdf.vxln");
    const Pixels icon = Compose(placeholder, s.large);
    ASSERT_EQ(icon.width, s.size);
    const int c = Centre();
    EXPECT_TRUE(ColourNear(icon, s.ringAt + s.ringSide, c, 1, kTrack)) << "track on the right";
    EXPECT_FALSE(ColourAnywhere(icon, kArc)) << "an arc of zero sweep";
    EXPECT_EQ(BitmapCacheKeys(), Keys({Key(L".pdf"), Key(L"0")}));
  }
}

TEST_P(ComposeTest, TwoPercentagesOfOneTypeShareOneTypeBitmap) {
  const Style& s = GetParam();
  const Pixels ten = Compose(disk.Placeholder(L"a.pdf.vxln", 10), s.large);
  Gdiplus::Bitmap* typeBitmap = nullptr;
  {
    const ScopedCacheLock lock;
    typeBitmap = ShellFileIcon::BitmapCacheFind(Key(L".pdf"));
  }
  ASSERT_NE(typeBitmap, nullptr);
  const Pixels ninety = Compose(disk.Placeholder(L"b.pdf.vxln", 90), s.large);
  {
    const ScopedCacheLock lock;
    EXPECT_EQ(ShellFileIcon::BitmapCacheFind(Key(L".pdf")), typeBitmap);
  }
  EXPECT_EQ(BitmapCacheKeys(), Keys({Key(L".pdf"), Key(L"10"), Key(L"90")}));
  // 10 percent leaves the left grey, 90 percent has reached it.
  const int c = Centre();
  EXPECT_TRUE(ColourNear(ten, s.ringAt, c, 1, kTrack));
  EXPECT_TRUE(ColourNear(ninety, s.ringAt, c, 1, kArc));
}

TEST_P(ComposeTest, NegativeStoredPercentDrawsNoRing) {
  const Style& s = GetParam();
  const int32_t percent = RoundStatusPercent(static_cast<uint32_t>(-10));
  ASSERT_LT(percent, -1);
  const Pixels icon = Compose(disk.Placeholder(L"report.pdf.vxln", -10), s.large);
  EXPECT_TRUE(icon == FadedShellIcon(temp / L"report.pdf", s.large, false));
  EXPECT_EQ(BitmapCacheKeys(),
            Keys({ShellFileIcon::ProgressOverlayKey(percent, s.large), Key(L".pdf")}));
}

TEST_P(ComposeTest, FolderPlaceholdersShareTheFolderTypeKey) {
  const Style& s = GetParam();
  Compose(disk.Placeholder(L"Music.vxln", 30, 2), s.large);
  Compose(disk.Placeholder(L"Photos.vxln", 30, 2), s.large);
  EXPECT_EQ(BitmapCacheKeys(), Keys({Key(L".kvx2fldr"), Key(L"30")}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ComposeTest, ::testing::ValuesIn(kStyles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaceholderIconTest, TypeKeysAreCaseSensitive) {
  Compose(disk.Placeholder(L"a.pdf.vxln", 5), false);
  Compose(disk.Placeholder(L"b.PDF.vxln", 5), false);
  EXPECT_EQ(BitmapCacheKeys(), Keys({L".PDFS", L".pdfS", L"5S"}));
}

// ---------------------------------------------------------------------------
// The disk is read outside the cache's lock

// Whether another thread can take BitmapCacheLock at this moment (the
// section is re-entrant for the thread that holds it, so only another
// thread can tell).
DWORD WINAPI TryCacheLock(void*) {
  if (!TryEnterCriticalSection(&BitmapCacheLock)) return 0;
  LeaveCriticalSection(&BitmapCacheLock);
  return 1;
}

bool CacheLockFreeForOthers() {
  HANDLE thread = CreateThread(nullptr, 0, TryCacheLock, nullptr, 0, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  DWORD free = 0;
  GetExitCodeThread(thread, &free);
  CloseHandle(thread);
  return free == 1;
}

TEST_F(PlaceholderIconTest, LockProbeSeesAHeldLock) {
  EXPECT_TRUE(CacheLockFreeForOthers());
  const ScopedCacheLock held;
  EXPECT_FALSE(CacheLockFreeForOthers());
}

// Explorer asks for both sizes at once. The status, the walk to the sync
// root and the identity are read while every other icon thread can use the
// cache, whatever the placeholder's state.
TEST_F(PlaceholderIconTest, PlaceholderAndSyncFolderAreReadWithoutTheCacheLock) {
  disk.SyncFolder(L"Sync", {2, true, std::nullopt});
  const std::wstring withStatus = disk.Placeholder(L"Sync\\a\\b\\report.pdf.vxln", 45);
  const std::wstring withoutStatus = disk.File(L"Sync\\a\\b\\notes.txt.vxln");
  for (const std::wstring& placeholder : {withStatus, withoutStatus}) {
    SCOPED_TRACE(std::string(placeholder.begin(), placeholder.end()));
    EmptyBitmapCache();
    IExtractIconW* handler = nullptr;
    ASSERT_EQ(CreateComObject<ShellFileIcon>(__uuidof(IExtractIconW), reinterpret_cast<void**>(&handler)), S_OK);
    IPersistFile* file = nullptr;
    ASSERT_EQ(handler->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    ASSERT_EQ(file->Load(placeholder.c_str(), STGM_READ), S_OK);

    std::vector<std::wstring> underLock;
    size_t reads = 0;
    FileCallSeam seam(GetModuleHandleW(nullptr));
    ASSERT_TRUE(seam.Installed());
    seam.SetInterceptor([&](const FileCall& call) -> DWORD {
      // The placeholder's streams and the markers (the log's file is not
      // the placeholder's disk).
      if (call.path.find(temp.Path()) == std::wstring::npos &&
          call.path.find(L"\\.sync\\ID") == std::wstring::npos)
        return 0;
      ++reads;
      if (!CacheLockFreeForOthers()) underLock.push_back(call.path);
      return 0;
    });
    HICON large = nullptr, small = nullptr;
    EXPECT_EQ(handler->Extract(nullptr, 0, &large, &small, MAKELONG(48, 16)), S_OK);
    seam.SetInterceptor(nullptr);
    EXPECT_NE(large, nullptr);
    EXPECT_NE(small, nullptr);
    EXPECT_GT(reads, 0u) << "the seam sees the reads";
    EXPECT_TRUE(underLock.empty()) << underLock.size() << " reads under the lock, the first of "
                                   << std::string(underLock[0].begin(), underLock[0].end());
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
    file->Release();
    handler->Release();
  }
}

// ---------------------------------------------------------------------------
// The folder icon's Windows-version branch

// The large folder icon as the current branch should fetch it, faded.
Pixels ExpectedLargeFolderIcon(bool stock) {
  std::unique_ptr<Gdiplus::Bitmap> bitmap;
  if (stock) {
    SHSTOCKICONINFO info{};
    info.cbSize = sizeof(info);
    EXPECT_EQ(SHGetStockIconInfo(SIID_FOLDER, SHGSI_SYSICONINDEX, &info), S_OK);
    HMODULE module = LoadLibraryExW(info.szPath, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(module, nullptr);
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(static_cast<WORD>(-info.iIcon)), IMAGE_ICON,
                                               256, 256, LR_DEFAULTCOLOR));
    bitmap.reset(IconToBitmap(icon));
    DestroyIcon(icon);
    FreeLibrary(module);
  } else {
    SHFILEINFOW info{};
    SHGetFileInfoW(L"C:\\x\\Music.kvx2fldr", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info),
                   SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES);
    IImageList* list = nullptr;
    using GetImageList = HRESULT(WINAPI*)(int, REFIID, void**);
    const auto getImageList = reinterpret_cast<GetImageList>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"shell32.dll"), MAKEINTRESOURCEA(727))));
    EXPECT_EQ(getImageList(SHIL_JUMBO, kIidImageList, reinterpret_cast<void**>(&list)), S_OK);
    HICON icon = nullptr;
    if (list) {
      list->GetIcon(info.iIcon, ILD_NORMAL, &icon);
      list->Release();
    }
    bitmap.reset(IconToBitmap(icon));
    DestroyIcon(icon);
  }
  EXPECT_TRUE(bitmap);
  ShellFileIcon::FadeBitmap(bitmap.get(), 0.75f);
  return PixelsOf(bitmap.get());
}

class FolderBranchTest : public PlaceholderIconTest {
 protected:
  // A folder placeholder without status in a selective folder: the faded
  // type icon alone, so the whole picture can be compared.
  Pixels LargeFolderIcon() {
    disk.SyncFolder(L"Sync", {2, true, std::nullopt});
    return Compose(disk.Placeholder(L"Sync\\Music.vxln", std::nullopt, 2), true);
  }
};

TEST_F(FolderBranchTest, WindowsSevenUsesTheStockFolderIcon) {
  ASSERT_TRUE(UsesStockFolderIcon()) << "Wine reports Windows 7 unless told otherwise";
  const Pixels icon = LargeFolderIcon();
  ASSERT_EQ(icon.width, 256);
  EXPECT_TRUE(icon == ExpectedLargeFolderIcon(true));
  EXPECT_FALSE(icon == ExpectedLargeFolderIcon(false)) << "the two branches must be told apart";
  EXPECT_EQ(BitmapCacheKeys(), Keys({L".kvx2fldrL"}));
}

// Runs in a child started while Wine reports Windows 10.
TEST_F(FolderBranchTest, DISABLED_LaterWindowsUsesTheJumboImageList) {
  ASSERT_FALSE(UsesStockFolderIcon());
  const Pixels icon = LargeFolderIcon();
  ASSERT_EQ(icon.width, 256);
  EXPECT_TRUE(icon == ExpectedLargeFolderIcon(false));
  EXPECT_FALSE(icon == ExpectedLargeFolderIcon(true));
  EXPECT_EQ(BitmapCacheKeys(), Keys({L".kvx2fldrL"}));
}

TEST(FolderBranch, LaterWindowsUsesTheJumboImageList) {
  if (!RunningUnderWine()) GTEST_SKIP() << "the Windows version is Wine's setting";
  RegistrySandbox registry;
  ASSERT_TRUE(registry.SetString(HKEY_CURRENT_USER, L"Software\\Wine", L"Version", L"win10"));
  const ChildResult child =
      RunTestInChild("FolderBranchTest.DISABLED_LaterWindowsUsesTheJumboImageList");
  EXPECT_EQ(child.exitCode, 0u) << Describe(child);
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// The module that holds the stock folder icon is only read: a module of the
// test's own, whose DllMain would mark the process, stands in for the one
// the shell names (Wine's stub names shell32, whose code is loaded anyway).
TEST_F(FolderBranchTest, StockIconModuleIsReadNeverRun) {
  ASSERT_TRUE(UsesStockFolderIcon());
  const std::wstring probe = CurrentProgramFolder() + L"\\StockIconProbe.dll";
  ASSERT_NE(GetFileAttributesW(probe.c_str()), INVALID_FILE_ATTRIBUTES);
  SetEnvironmentVariableW(L"VANTREL_STOCK_PROBE_RAN", nullptr);
  SetStockFolderIconForTest(probe.c_str(), -4);
  const Pixels icon = LargeFolderIcon();
  SetStockFolderIconForTest(nullptr, 0);

  wchar_t ran[8] = {};
  EXPECT_EQ(GetEnvironmentVariableW(L"VANTREL_STOCK_PROBE_RAN", ran, 8), 0u)
      << "the icon module's code ran";
  // The icon is the probe's icon 4 at 256 pixels, faded.
  HMODULE data = LoadLibraryExW(probe.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  HICON expectedIcon =
      static_cast<HICON>(LoadImageW(data, MAKEINTRESOURCEW(4), IMAGE_ICON, 256, 256, LR_DEFAULTCOLOR));
  std::unique_ptr<Gdiplus::Bitmap> expected(IconToBitmap(expectedIcon));
  DestroyIcon(expectedIcon);
  FreeLibrary(data);
  ShellFileIcon::FadeBitmap(expected.get(), 0.75f);
  EXPECT_TRUE(icon == PixelsOf(expected.get()));

  // The probe does mark a process that runs it.
  HMODULE run = LoadLibraryW(probe.c_str());
  ASSERT_NE(run, nullptr);
  EXPECT_NE(GetEnvironmentVariableW(L"VANTREL_STOCK_PROBE_RAN", ran, 8), 0u);
  FreeLibrary(run);
}

TEST_F(FolderBranchTest, MissingStockIconModuleGivesNoIcon) {
  ASSERT_TRUE(UsesStockFolderIcon());
  SetStockFolderIconForTest((temp / L"missing.dll").c_str(), -4);
  disk.SyncFolder(L"Sync", {2, true, std::nullopt});
  HICON icon = ComposePlaceholderIcon(
      disk.Placeholder(L"Sync\\Music.vxln", std::nullopt, 2), kExtensionLength,
      true);
  SetStockFolderIconForTest(nullptr, 0);
  EXPECT_EQ(icon, nullptr);
  EXPECT_TRUE(BitmapCacheKeys().empty()) << "nothing usable cached";
}

}  // namespace
}  // namespace vantrel::test
