// Icon <-> GDI+ bitmap conversions (see IconBitmap.h).
//
// An icon's colour bitmap reaches GDI+ through GdipCreateBitmapFromHBITMAP,
// which reports a 32-bit icon as PixelFormat32bppRGB: its fourth byte is
// the icon's alpha, which GDI+ would throw away when converting. Locking
// the bits in the bitmap's own 32-bit format gives the words unchanged, and
// copying them into an ARGB bitmap reads that byte as alpha again.
#include "menuext/IconBitmap.h"

#include <cstring>

#include "menuext/Win32Owner.h"

namespace {

// Locked bits of a bitmap, unlocked when the guard goes.
class LockedBits {
 public:
  LockedBits(Gdiplus::Bitmap& bitmap, const Gdiplus::Rect& rect, UINT mode,
             Gdiplus::PixelFormat format)
      : bitmap_(bitmap) {
    locked_ = bitmap.LockBits(&rect, mode, format, &data_) == Gdiplus::Ok;
  }
  ~LockedBits() {
    if (locked_) bitmap_.UnlockBits(&data_);
  }
  LockedBits(const LockedBits&) = delete;
  LockedBits& operator=(const LockedBits&) = delete;

  bool Locked() const { return locked_ && data_.Scan0 != nullptr; }
  const Gdiplus::BitmapData& Data() const { return data_; }
  // The first byte of row y, for either stride direction.
  BYTE* Row(UINT y) const {
    return static_cast<BYTE*>(data_.Scan0) + static_cast<INT_PTR>(y) * data_.Stride;
  }

 private:
  Gdiplus::Bitmap& bitmap_;
  Gdiplus::BitmapData data_{};
  bool locked_ = false;
};

}  // namespace

Gdiplus::Bitmap* IconToBitmap(HICON icon) noexcept {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return nullptr;
  // GetIconInfo made both bitmaps for us.
  const DeleteBitmapOwner colour(info.hbmColor);
  const DeleteBitmapOwner mask(info.hbmMask);
  if (!colour) return nullptr;
  return ArgbFromColourBitmap(colour.Get());
}

Gdiplus::Bitmap* ArgbFromColourBitmap(HBITMAP colour) noexcept {
  if (colour == nullptr) return nullptr;
  Gdiplus::Bitmap source(colour, nullptr);
  if (source.GetLastStatus() != Gdiplus::Ok) return nullptr;
  const UINT width = source.GetWidth();
  const UINT height = source.GetHeight();
  if (width == 0 || height == 0) return nullptr;

  // Rows of fewer than 32 bits per pixel are locked converted to 32 bits,
  // so that every row read below holds width whole words.
  Gdiplus::PixelFormat format = source.GetPixelFormat();
  if (Gdiplus::GetPixelFormatSize(format) != 32) format = PixelFormat32bppARGB;

  const Gdiplus::Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  const LockedBits in(source, rect, Gdiplus::ImageLockModeRead, format);
  if (!in.Locked()) return nullptr;

  Gdiplus::Bitmap* result =
      NewGdiplusObject<Gdiplus::Bitmap>(static_cast<INT>(width), static_cast<INT>(height),
                                        PixelFormat32bppARGB);
  if (result == nullptr) return nullptr;
  {
    const LockedBits out(*result, rect, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB);
    if (!out.Locked()) {
      delete result;
      return nullptr;
    }
    for (UINT y = 0; y < height; ++y) std::memcpy(out.Row(y), in.Row(y), width * 4u);
  }
  return result;
}

HICON BitmapToIcon(Gdiplus::Bitmap* bitmap) noexcept {
  if (bitmap == nullptr) return nullptr;
  const UINT width = bitmap->GetWidth();
  const UINT height = bitmap->GetHeight();
  if (width == 0 || height == 0) return nullptr;

  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(BITMAPV5HEADER);
  header.bV5Width = static_cast<LONG>(width);
  header.bV5Height = static_cast<LONG>(height);  // positive: rows stored bottom-up
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;

  void* bits = nullptr;
  DeleteBitmapOwner colour;
  DeleteDCOwner memory;
  {
    HDC screen = GetDC(nullptr);
    colour = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                              DIB_RGB_COLORS, &bits, nullptr, 0);
    memory = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
  }
  // Without its DIB section there is nothing to copy into and no icon.
  if (!colour || bits == nullptr || !memory) return nullptr;

  const HGDIOBJ previous = SelectObject(memory.Get(), colour.Get());
  // Opaque white, which stays for a bitmap that is not ARGB.
  PatBlt(memory.Get(), 0, 0, static_cast<int>(width), static_cast<int>(height), WHITENESS);
  GdiFlush();
  {
    const Gdiplus::Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    const LockedBits in(*bitmap, rect, Gdiplus::ImageLockModeRead, bitmap->GetPixelFormat());
    if (in.Locked() && in.Data().PixelFormat == PixelFormat32bppARGB) {
      // The DIB is bottom-up: its first row in memory is the picture's
      // bottom row. A GDI+ ARGB word is the DIB's B, G, R, A bytes.
      BYTE* target = static_cast<BYTE*>(bits);
      for (UINT r = height; r-- > 0;) {
        std::memcpy(target, in.Row(r), width * 4u);
        target += width * 4u;
      }
    }
  }
  SelectObject(memory.Get(), previous);
  memory.Reset();

  const DeleteBitmapOwner maskBitmap(CreateBitmap(static_cast<int>(width),
                                                  static_cast<int>(height), 1, 1, nullptr));
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = maskBitmap.Get();
  info.hbmColor = colour.Get();
  // The icon holds copies of both bitmaps; ours go with their owners.
  return CreateIconIndirect(&info);
}
