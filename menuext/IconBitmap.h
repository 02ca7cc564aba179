// The two conversions between Windows icon handles and GDI+ bitmaps that
// ShellMenuExt needs: the menu bitmaps and the shell's type icons come in as
// icons and are drawn with GDI+; the composed placeholder icons go back out
// as icons. Both keep the alpha channel, keep no state and may run on any
// thread, as long as GDI+ is running (a live GdiplusUser).
//
// GDI+ objects handed out here are owned by the caller and released with
// delete (they come from GDI+'s own allocator, as the wrapper classes'
// operator new/delete expect).
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <new>
#include <utility>

// A new GDI+ wrapper object allocated the way its class's operator delete
// frees it, or null when the allocation fails or the object reports a
// failed construction (GetLastStatus). The wrapper classes' own operator new
// answers null without throwing, which a plain new-expression would not
// check.
template <class T, class... Args>
T* NewGdiplusObject(Args&&... args) noexcept {
  void* memory = Gdiplus::DllExports::GdipAlloc(sizeof(T));
  if (memory == nullptr) return nullptr;
  T* object = ::new (memory) T(std::forward<Args>(args)...);
  if (object->GetLastStatus() != Gdiplus::Ok) {
    delete object;
    return nullptr;
  }
  return object;
}

// A new PixelFormat32bppARGB bitmap of the icon's size holding the pixels of
// the icon's colour bitmap with their alpha bytes; the mask takes no part.
// A colour bitmap of fewer than 32 bits per pixel is converted on reading
// and comes out opaque. Null for a null or destroyed icon, an icon without a
// colour bitmap, or a bitmap GDI+ cannot read. The icon stays the caller's.
Gdiplus::Bitmap* IconToBitmap(HICON icon) noexcept;

// The step of IconToBitmap after GetIconInfo: a new PixelFormat32bppARGB
// copy of a colour bitmap, its fourth bytes read as alpha; bitmaps of fewer
// than 32 bits per pixel are converted (opaque). Null when GDI+ cannot read
// or lock it. The shell's icons all have 32-bit colour bitmaps (Wine's
// GetIconInfo even widens every colour bitmap to 32 bits), so tests reach
// the narrower forms here.
Gdiplus::Bitmap* ArgbFromColourBitmap(HBITMAP colour) noexcept;

// A new icon (DestroyIcon) of the bitmap's size whose colour bitmap holds
// the bitmap's pixels, top row on top, alpha kept. A bitmap in any format
// other than PixelFormat32bppARGB gives an opaque white icon of its size.
// Null for a null or empty bitmap and when the icon cannot be made. The
// bitmap is not changed.
HICON BitmapToIcon(Gdiplus::Bitmap* bitmap) noexcept;
