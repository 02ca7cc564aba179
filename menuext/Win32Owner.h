// One RAII owner for the Win32 handles of ShellMenuExt, with a close policy
// per kind; the aliases are named after the function that closes, so call
// sites still read `file = CreateFileW(...)` and nothing can leak on an
// early return.
#pragma once

#include <windows.h>

#include <utility>

template <class Policy>
class Win32Owner {
 public:
  using Handle = typename Policy::Handle;

  Win32Owner() noexcept = default;
  explicit Win32Owner(Handle handle) noexcept : handle_(handle) {}
  ~Win32Owner() { Reset(); }
  Win32Owner(Win32Owner&& other) noexcept : handle_(other.Release()) {}
  Win32Owner& operator=(Win32Owner&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Win32Owner(const Win32Owner&) = delete;
  Win32Owner& operator=(const Win32Owner&) = delete;

  Win32Owner& operator=(Handle handle) noexcept {
    Reset(handle);
    return *this;
  }

  Handle Get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return Policy::IsValid(handle_); }
  // For functions that hand out a handle through a pointer.
  Handle* Receive() noexcept {
    Reset();
    return &handle_;
  }
  // Gives the handle up without closing it.
  Handle Release() noexcept { return std::exchange(handle_, Handle{}); }
  void Reset(Handle handle = Handle{}) noexcept {
    if (Policy::IsValid(handle_)) Policy::Close(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_{};
};

struct CloseHandlePolicy {
  using Handle = HANDLE;
  // CreateFileW answers INVALID_HANDLE_VALUE, most other calls null.
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseHandle(h); }
};
struct RegCloseKeyPolicy {
  using Handle = HKEY;
  static bool IsValid(HKEY h) { return h != nullptr; }
  static void Close(HKEY h) { RegCloseKey(h); }
};
struct DestroyIconPolicy {
  using Handle = HICON;
  static bool IsValid(HICON h) { return h != nullptr; }
  static void Close(HICON h) { DestroyIcon(h); }
};
struct DeleteBitmapPolicy {
  using Handle = HBITMAP;
  static bool IsValid(HBITMAP h) { return h != nullptr; }
  static void Close(HBITMAP h) { DeleteObject(h); }
};
struct DeleteDCPolicy {
  using Handle = HDC;
  static bool IsValid(HDC h) { return h != nullptr; }
  static void Close(HDC h) { DeleteDC(h); }
};

using CloseHandleOwner = Win32Owner<CloseHandlePolicy>;
using RegCloseKeyOwner = Win32Owner<RegCloseKeyPolicy>;
using DestroyIconOwner = Win32Owner<DestroyIconPolicy>;
using DeleteBitmapOwner = Win32Owner<DeleteBitmapPolicy>;
using DeleteDCOwner = Win32Owner<DeleteDCPolicy>;
