// The icon <-> GDI+ bitmap conversions: alpha and orientation kept both
// ways, the mask ignored, formats other than 32-bit ARGB, null and
// unusable inputs, and a colour bitmap that cannot be made.
// test-libs: menuext_core localization
#include <windows.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "foundation/com/GdiplusUser.h"
#include "menuext/IconBitmap.h"

namespace vantrel::test {
namespace {

using PixelFunction = std::function<DWORD(int x, int y)>;  // 0xAARRGGBB

// A top-down DIB section of the given depth filled from pixel (for 24 bits
// the alpha byte is dropped).
HBITMAP MakeDib(int width, int height, int bits, const PixelFunction& pixel) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bits);
  void* data = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &data, nullptr, 0);
  if (!dib) return nullptr;
  const int stride = ((width * bits + 31) / 32) * 4;
  for (int y = 0; y < height; ++y) {
    BYTE* row = static_cast<BYTE*>(data) + y * stride;
    for (int x = 0; x < width; ++x) {
      const DWORD p = pixel(x, y);
      if (bits == 32) {
        reinterpret_cast<DWORD*>(row)[x] = p;
      } else {
        row[x * 3] = static_cast<BYTE>(p);
        row[x * 3 + 1] = static_cast<BYTE>(p >> 8);
        row[x * 3 + 2] = static_cast<BYTE>(p >> 16);
      }
    }
  }
  return dib;
}

// An icon of a 32-bit colour bitmap; the AND mask says opaque everywhere.
HICON MakeIcon(int size, const PixelFunction& pixel) {
  HBITMAP colour = MakeDib(size, size, 32, pixel);
  std::vector<BYTE> zeros(static_cast<size_t>(size) * size / 8 + 64, 0);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, zeros.data());
  ICONINFO info = {TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

// The raw ARGB words of a GDI+ bitmap, top row first.
std::vector<DWORD> BitmapWords(Gdiplus::Bitmap& bitmap) {
  const UINT w = bitmap.GetWidth(), h = bitmap.GetHeight();
  Gdiplus::BitmapData data{};
  Gdiplus::Rect rect(0, 0, static_cast<INT>(w), static_cast<INT>(h));
  std::vector<DWORD> words;
  if (bitmap.LockBits(&rect, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok) {
    return words;
  }
  for (UINT y = 0; y < h; ++y) {
    const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<BYTE*>(data.Scan0) + y * data.Stride);
    words.insert(words.end(), row, row + w);
  }
  bitmap.UnlockBits(&data);
  return words;
}

// The colour bitmap of an icon as 32-bit words, top row first, and its size.
std::vector<DWORD> IconWords(HICON icon, int* width = nullptr, int* height = nullptr) {
  ICONINFO info = {};
  std::vector<DWORD> words;
  if (!GetIconInfo(icon, &info)) return words;
  BITMAP bm = {};
  GetObjectW(info.hbmColor, sizeof(bm), &bm);
  if (width) *width = bm.bmWidth;
  if (height) *height = bm.bmHeight;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = bm.bmWidth;
  bi.bmiHeader.biHeight = -bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  words.resize(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bm.bmHeight), words.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return words;
}

std::vector<DWORD> Expected(int w, int h, const PixelFunction& pixel) {
  std::vector<DWORD> words;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) words.push_back(pixel(x, y));
  return words;
}

// Every alpha value, and colours that tell rows and columns apart.
DWORD Pattern(int x, int y) {
  const DWORD alpha = static_cast<DWORD>((y * 16 + x) & 0xFF);
  return alpha << 24 | static_cast<DWORD>(x * 16) << 16 | static_cast<DWORD>(y * 16) << 8 | 0x80;
}

class IconBitmapTest : public testing::Test {
 protected:
  GdiplusUser gdiplus;
};

TEST_F(IconBitmapTest, IconToBitmapKeepsEveryAlphaByteAndTheOrientation) {
  HICON icon = MakeIcon(16, Pattern);
  ASSERT_NE(icon, nullptr);
  std::unique_ptr<Gdiplus::Bitmap> bitmap(IconToBitmap(icon));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->GetWidth(), 16u);
  EXPECT_EQ(bitmap->GetHeight(), 16u);
  EXPECT_EQ(bitmap->GetPixelFormat(), PixelFormat32bppARGB);
  EXPECT_EQ(BitmapWords(*bitmap), Expected(16, 16, Pattern));
  // The icon stays the caller's and usable.
  EXPECT_EQ(IconWords(icon).size(), 256u);
  DestroyIcon(icon);
}

TEST_F(IconBitmapTest, IconToBitmapTakesTransparencyFromAlphaNotFromTheMask) {
  const PixelFunction clear = [](int, int) -> DWORD { return 0x00FF8040; };
  HICON icon = MakeIcon(16, clear);  // the mask says opaque
  std::unique_ptr<Gdiplus::Bitmap> bitmap(IconToBitmap(icon));
  ASSERT_NE(bitmap, nullptr);
  for (DWORD word : BitmapWords(*bitmap)) ASSERT_EQ(word >> 24, 0u);
  DestroyIcon(icon);
}

TEST_F(IconBitmapTest, IconToBitmapOfNoIconIsNull) {
  EXPECT_EQ(IconToBitmap(nullptr), nullptr);
  HICON icon = MakeIcon(16, Pattern);
  DestroyIcon(icon);
  EXPECT_EQ(IconToBitmap(icon), nullptr);
}

TEST_F(IconBitmapTest, NarrowColourBitmapIsReadAsWholeOpaquePixels) {
  // 24-bit rows are 48 bytes here; read as 32-bit words they would run a
  // third beyond each row and mix up the colours.
  const PixelFunction colours = [](int x, int y) -> DWORD {
    return static_cast<DWORD>(x * 16) << 16 | static_cast<DWORD>(y * 16) << 8 | 0x33;
  };
  HBITMAP dib = MakeDib(16, 16, 24, colours);
  ASSERT_NE(dib, nullptr);
  std::unique_ptr<Gdiplus::Bitmap> bitmap(ArgbFromColourBitmap(dib));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->GetPixelFormat(), PixelFormat32bppARGB);
  EXPECT_EQ(BitmapWords(*bitmap),
            Expected(16, 16, [&](int x, int y) { return 0xFF000000u | colours(x, y); }));
  DeleteObject(dib);
}

TEST_F(IconBitmapTest, BitmapToIconKeepsPixelsAlphaAndOrientationAt256) {
  // Top row opaque red, bottom row half-transparent blue, the rest clear.
  const PixelFunction picture = [](int, int y) -> DWORD {
    if (y == 0) return 0xFFFF0000;
    if (y == 255) return 0x800000FF;
    return 0x0000FF00;
  };
  Gdiplus::Bitmap bitmap(256, 256, PixelFormat32bppARGB);
  {
    Gdiplus::BitmapData data{};
    Gdiplus::Rect rect(0, 0, 256, 256);
    ASSERT_EQ(bitmap.LockBits(&rect, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data),
              Gdiplus::Ok);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(data.Scan0) + y * data.Stride)[x] = picture(x, y);
    bitmap.UnlockBits(&data);
  }
  HICON icon = BitmapToIcon(&bitmap);
  ASSERT_NE(icon, nullptr);
  int w = 0, h = 0;
  EXPECT_EQ(IconWords(icon, &w, &h), Expected(256, 256, picture));
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 256);
  // The bitmap is unchanged.
  EXPECT_EQ(BitmapWords(bitmap), Expected(256, 256, picture));
  DestroyIcon(icon);
}

TEST_F(IconBitmapTest, RoundTripGivesTheSamePixels) {
  HICON icon = MakeIcon(32, Pattern);
  std::unique_ptr<Gdiplus::Bitmap> bitmap(IconToBitmap(icon));
  ASSERT_NE(bitmap, nullptr);
  HICON back = BitmapToIcon(bitmap.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(IconWords(back), IconWords(icon));
  DestroyIcon(back);
  DestroyIcon(icon);
}

struct FormatCase {
  const char* name;
  Gdiplus::PixelFormat format;
};

const FormatCase kOtherFormats[] = {
    {"Rgb32", PixelFormat32bppRGB},
    {"Rgb24", PixelFormat24bppRGB},
    {"PremultipliedArgb", PixelFormat32bppPARGB},
};

class OtherFormatTest : public IconBitmapTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(OtherFormatTest, BitmapToIconGivesOpaqueWhiteOfTheSize) {
  Gdiplus::Bitmap bitmap(24, 20, GetParam().format);
  {
    Gdiplus::Graphics graphics(&bitmap);
    graphics.Clear(Gdiplus::Color(255, 10, 20, 30));
  }
  HICON icon = BitmapToIcon(&bitmap);
  ASSERT_NE(icon, nullptr);
  int w = 0, h = 0;
  EXPECT_EQ(IconWords(icon, &w, &h), std::vector<DWORD>(24 * 20, 0xFFFFFFFFu));
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 20);
  DestroyIcon(icon);
}

INSTANTIATE_TEST_SUITE_P(Formats, OtherFormatTest, testing::ValuesIn(kOtherFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IconBitmapTest, BitmapToIconOfNoBitmapIsNull) { EXPECT_EQ(BitmapToIcon(nullptr), nullptr); }

TEST_F(IconBitmapTest, BitmapWhoseColourBitmapCannotBeMadeGivesNoIcon) {
  // 32768 by 32768 pixels need a 4 GiB DIB section, which is refused. The
  // bitmap wraps one row of memory: had the conversion gone on to copy, it
  // would have read far beyond it.
  constexpr int kSide = 32768;
  std::vector<BYTE> row(kSide * 4, 0xFF);
  Gdiplus::Bitmap huge(kSide, kSide, kSide * 4, PixelFormat32bppARGB, row.data());
  ASSERT_EQ(huge.GetLastStatus(), Gdiplus::Ok);
  EXPECT_EQ(BitmapToIcon(&huge), nullptr);
}

}  // namespace
}  // namespace vantrel::test
