// StockIconProbe.dll: a stand-in for the module that holds the stock folder
// icon. It carries an icon group 4 (256 pixels among its sizes) and marks
// any process that runs its code by setting the environment variable
// VANTREL_STOCK_PROBE_RAN, so that a test can see that the icon loader
// maps the module as data only and never runs it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) SetEnvironmentVariableW(L"VANTREL_STOCK_PROBE_RAN", L"1");
  return TRUE;
}
