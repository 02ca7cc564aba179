// One shared GDI+ start-up per DLL. The menu and the placeholder icon each
// hold a GdiplusUser member: the first live one starts GDI+, the last one to
// go shuts it down again, so GDI+ runs only while an object that draws
// exists, and never from DllMain (GdiplusStartup starts a thread).
#pragma once

#include <windows.h>

// Live GdiplusUser objects of this DLL.
extern volatile LONG GdiplusUseCount;
// The token of the running GDI+ start-up; 0 while GDI+ is not started.
extern ULONG_PTR GdiplusToken;

class GdiplusUser {
 public:
  // Starts GDI+ when no other user exists. A failed start-up is counted
  // like a good one: the users' GDI+ calls then fail on their own.
  GdiplusUser() noexcept;
  // Shuts GDI+ down when this was the last user.
  ~GdiplusUser();
  GdiplusUser(const GdiplusUser&) = delete;
  GdiplusUser& operator=(const GdiplusUser&) = delete;
};

// DeleteObject of a GDI handle.
BOOL DeleteGdiObject(HGDIOBJ object);

// Test hook: the start-up and shut-down calls that GdiplusUser makes, in
// place of GDI+'s own, so that a test can count them (the emulator's GDI+
// works without a start-up, so the calls cannot be seen from outside).
// startup stores a token and answers 0 for success. Null puts GDI+'s own
// calls back. Not for product code.
struct GdiplusEntryPoints {
  int (*startup)(ULONG_PTR* token);
  void (*shutdown)(ULONG_PTR token);
};
void SetGdiplusEntryPointsForTest(const GdiplusEntryPoints* entryPoints);
