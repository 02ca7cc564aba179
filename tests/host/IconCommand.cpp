// "ShellHost icon [--out FOLDER] [--progid NAME] FILE...": does for files
// what Explorer does when it shows their icons through an icon handler. For
// each file it finds the file type (the default value of
// "Software\Classes\EXT", HKCU first, then HKLM; when the type has no such
// association, which the application's installer and not the extension
// writes, the --progid name, "Vantrel Sync" by default), reads the type's
// "shellex\IconHandler", follows its class identifier to the InprocServer32,
// creates the handler, calls IPersistFile::Load and
// IExtractIconW::GetIconLocation, and, as the location names no icon file,
// Extract at 16, 32, 48 and 256 pixels (the shell's size words: the size
// asked for in the low word, the small icon size in the high word). Every
// distinct picture returned is saved once as a PNG file in FOLDER, named
// FILE.Npx.png after the size N it was drawn at (FILE.Npx.small.png when
// the large and the small style are drawn apart at one size); a picture the
// handler hands back again for another size asked names the file that
// already holds it. FOLDER, made when missing, is by default the
// folder "icons" beside the host's own folder (for the tour's copy in
// build/demo/bin that is build/demo/icons), never the current folder.
//
// Output (UTF-8):
//   file PATH
//     type EXT -> "PROGID" (association|no association, --progid)
//     handler {CLSID} (HIVE)
//     server PATH (THREADINGMODEL, HIVE)
//     location S_OK flags 0xF (GIL_NOTFILENAME GIL_DONTCACHE) index I file "TEXT"
//     extract N S_OK large WxH small WxH
//       large saved PNGPATH        (or: large same as PNGPATH)
//       small saved PNGPATH
//   file PATH
//     not found                      (the file does not exist: skipped)
//   file PATH
//     folder: icon handlers are asked about files only   (skipped)
//   unload DLLPATH S_OK
// Exit code: 0; 1 when a file does not exist or is a folder, a handler
// could not be loaded or asked or an icon not saved; 3 when a DLL refused
// to unload.
#include <windows.h>
#include <gdiplus.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/HostCommand.h"
#include "host/HostSupport.h"

namespace vantrel::host {

namespace {

constexpr wchar_t kDefaultProgId[] = L"Vantrel Sync";
constexpr int kSizes[] = {16, 32, 48, 256};
// mingw lacks the identifier of IExtractIconW's interface.
constexpr IID kIidExtractIconW = {0x000214FA, 0x0000, 0x0000,
                                  {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The GDI+ PNG encoder's class identifier.
bool PngEncoder(CLSID& clsid) {
  UINT count = 0, size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return false;
  std::vector<BYTE> buffer(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  if (Gdiplus::GetImageEncoders(count, size, codecs) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (wcscmp(codecs[i].MimeType, L"image/png") == 0) {
      clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

struct IconPicture {
  int width = 0;
  int height = 0;
  std::vector<BYTE> bgra;  // top row first
};

// The icon's colour bitmap with its alpha; an icon without alpha takes its
// transparency from the mask.
bool ReadIcon(HICON icon, IconPicture& picture) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return false;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
  picture.width = bitmap.bmWidth;
  picture.height = info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2;
  bool ok = picture.width > 0 && picture.height > 0 && info.hbmColor;
  if (ok) {
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = picture.width;
    header.bmiHeader.biHeight = -picture.height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    picture.bgra.assign(static_cast<size_t>(picture.width) * picture.height * 4, 0);
    HDC screen = GetDC(nullptr);
    ok = GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(picture.height),
                   picture.bgra.data(), &header, DIB_RGB_COLORS) != 0;
    bool anyAlpha = false;
    for (size_t i = 3; i < picture.bgra.size(); i += 4) anyAlpha |= picture.bgra[i] != 0;
    if (ok && !anyAlpha && info.hbmMask) {
      std::vector<BYTE> mask(picture.bgra.size());
      GetDIBits(screen, info.hbmMask, 0, static_cast<UINT>(picture.height), mask.data(), &header,
                DIB_RGB_COLORS);
      for (size_t i = 0; i < picture.bgra.size(); i += 4)
        picture.bgra[i + 3] = mask[i] ? 0 : 255;
    }
    ReleaseDC(nullptr, screen);
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return ok;
}

bool SavePng(const IconPicture& picture, const std::wstring& path) {
  CLSID png;
  if (!PngEncoder(png)) return false;
  Gdiplus::Bitmap bitmap(picture.width, picture.height, picture.width * 4, PixelFormat32bppARGB,
                         const_cast<BYTE*>(picture.bgra.data()));
  return bitmap.GetLastStatus() == Gdiplus::Ok && bitmap.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
}

bool SamePicture(const IconPicture& a, const IconPicture& b) {
  return a.width == b.width && a.height == b.height && a.bgra == b.bgra;
}

std::wstring SizeText(const IconPicture& picture) {
  return std::to_wstring(picture.width) + L"x" + std::to_wstring(picture.height);
}

std::wstring FlagsText(UINT flags) {
  std::wstring text;
  if (flags & GIL_NOTFILENAME) text += L" GIL_NOTFILENAME";
  if (flags & GIL_DONTCACHE) text += L" GIL_DONTCACHE";
  if (flags & GIL_SIMULATEDOC) text += L" GIL_SIMULATEDOC";
  if (flags & GIL_PERINSTANCE) text += L" GIL_PERINSTANCE";
  if (flags & GIL_PERCLASS) text += L" GIL_PERCLASS";
  return text.empty() ? std::wstring() : text.substr(1);
}

// The file type of path, and its icon handler's class identifier.
bool FindIconHandler(const std::wstring& path, const std::wstring& fallbackProgId,
                     std::wstring& clsidText) {
  const std::wstring extension = PathFindExtensionW(path.c_str());
  std::wstring progId;
  bool associated = false;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (ReadRegistryText(root, L"Software\\Classes\\" + extension, nullptr, progId) &&
        !progId.empty()) {
      associated = true;
      break;
    }
  }
  if (!associated) progId = fallbackProgId;
  Print(L"  type %ls -> \"%ls\" (%ls)\n", extension.c_str(), progId.c_str(),
        associated ? L"association" : L"no association, --progid");
  const std::wstring key = L"Software\\Classes\\" + progId + L"\\shellex\\IconHandler";
  for (const ClassesHive& hive : kClassesHives) {
    if (ReadRegistryText(hive.root, key, nullptr, clsidText) && !clsidText.empty()) {
      Print(L"  handler %ls (%ls)\n", clsidText.c_str(), hive.name);
      return true;
    }
  }
  Print(L"  error no icon handler registered for \"%ls\"\n", progId.c_str());
  return false;
}

int ExtractIcons(ServerModules& servers, const std::wstring& path, const std::wstring& outFolder,
                 const std::wstring& fallbackProgId) {
  Print(L"file %ls\n", path.c_str());
  if (ReportIfMissing(path)) return kExitHandlerFailed;
  // Explorer asks a file type's icon handler about files alone; a folder's
  // icon comes from the folder class, and a folder still to be received is
  // a placeholder file, ITEM.vxln.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    Print(L"  folder: icon handlers are asked about files only\n");
    return kExitHandlerFailed;
  }
  std::wstring clsidText;
  if (!FindIconHandler(path, fallbackProgId, clsidText)) return kExitHandlerFailed;
  InprocServer server;
  IPersistFile* file = nullptr;
  if (!servers.CreateRegisteredObject(clsidText, IID_IPersistFile, reinterpret_cast<void**>(&file),
                                      server))
    return kExitHandlerFailed;
  IExtractIconW* extract = nullptr;
  HRESULT hr = S_OK;
  if (FAILED(hr = file->Load(path.c_str(), STGM_READ)) ||
      FAILED(hr = file->QueryInterface(kIidExtractIconW, reinterpret_cast<void**>(&extract)))) {
    Print(L"  error Load/QueryInterface %ls\n", HResultText(hr).c_str());
    file->Release();
    return kExitHandlerFailed;
  }
  file->Release();

  int code = kExitOk;
  wchar_t location[MAX_PATH] = {};
  int index = 0;
  UINT flags = 0;
  hr = extract->GetIconLocation(GIL_FORSHELL, location, MAX_PATH, &index, &flags);
  Print(L"  location %ls flags 0x%X (%ls) index %d file \"%ls\"\n", HResultText(hr).c_str(), flags,
        FlagsText(flags).c_str(), index, location);
  const std::wstring name = PathFindFileNameW(path.c_str());
  const int smallSize = GetSystemMetrics(SM_CXSMICON);
  // Pictures saved for this file: the large style is drawn at 256 pixels
  // for most sizes asked, so the same picture comes back several times and
  // is saved once, under the size it was drawn at.
  std::vector<std::pair<std::wstring, IconPicture>> saved;
  for (int size : kSizes) {
    HICON large = nullptr, small = nullptr;
    const UINT sizes = size == smallSize ? MAKELONG(size, size) : MAKELONG(size, smallSize);
    hr = extract->Extract(location, static_cast<UINT>(index), &large, &small, sizes);
    IconPicture largePicture, smallPicture;
    const bool haveLarge = ReadIcon(large, largePicture);
    const bool haveSmall = ReadIcon(small, smallPicture);
    Print(L"  extract %d %ls large %ls small %ls\n", size, HResultText(hr).c_str(),
          haveLarge ? SizeText(largePicture).c_str() : L"none",
          haveSmall ? SizeText(smallPicture).c_str() : L"none");
    if (FAILED(hr)) code = kExitHandlerFailed;
    const struct {
      bool have;
      const IconPicture* picture;
      const wchar_t* style;
    } saves[] = {{haveLarge, &largePicture, L"large"}, {haveSmall, &smallPicture, L"small"}};
    for (const auto& save : saves) {
      if (!save.have) continue;
      const IconPicture& picture = *save.picture;
      const auto same = std::find_if(saved.begin(), saved.end(), [&](const auto& entry) {
        return SamePicture(entry.second, picture);
      });
      if (same != saved.end()) {
        Print(L"    %ls same as %ls\n", save.style, same->first.c_str());
        continue;
      }
      std::wstring png = outFolder + L"\\" + name + L"." + std::to_wstring(picture.width) + L"px";
      const bool nameTaken = std::any_of(saved.begin(), saved.end(), [&](const auto& entry) {
        return entry.first == png + L".png";
      });
      png += nameTaken ? std::wstring(L".") + save.style + L".png" : std::wstring(L".png");
      if (SavePng(picture, png)) {
        Print(L"    %ls saved %ls\n", save.style, png.c_str());
        saved.emplace_back(png, picture);
      } else {
        Print(L"    %ls error saving %ls\n", save.style, png.c_str());
        code = kExitHandlerFailed;
      }
    }
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
  }
  extract->Release();
  return code;
}

// The folder "icons" beside the folder that holds this program.
std::wstring DefaultOutFolder() {
  std::vector<wchar_t> path(32768);
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::wstring folder(path.data(), n < path.size() ? n : 0);
  for (int up = 0; up < 2; ++up) {
    const size_t slash = folder.find_last_of(L"\\/");
    folder.erase(slash == std::wstring::npos ? 0 : slash);
  }
  return folder + L"\\icons";
}

int RunIcon(const std::vector<std::wstring>& args) {
  ParsedArguments parsed;
  if (!ParseArguments(L"icon", args, {{L"--out", false, 0}, {L"--progid", false, 0}}, parsed))
    return kExitUsage;
  const std::vector<std::wstring>& files = parsed.positional;
  if (files.empty()) return UsageError(L"icon", L"no file given");
  std::wstring outFolder = parsed.Has(L"--out") ? parsed.text[L"--out"] : DefaultOutFolder();
  const std::wstring progId = parsed.Has(L"--progid") ? parsed.text[L"--progid"] : kDefaultProgId;
  while (outFolder.size() > 3 && (outFolder.back() == L'\\' || outFolder.back() == L'/'))
    outFolder.pop_back();
  // SHCreateDirectoryExW wants a full path; a relative --out is taken from
  // the current folder, as the user meant it.
  std::vector<wchar_t> full(32768);
  const DWORD fullLength =
      GetFullPathNameW(outFolder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (fullLength > 0 && fullLength < full.size()) outFolder.assign(full.data(), fullLength);
  const int made = SHCreateDirectoryExW(nullptr, outFolder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
    PrintError(L"ShellHost icon: cannot make the folder %ls (error %d)\n", outFolder.c_str(), made);
    return kExitHandlerFailed;
  }

  // The host's own GDI+, for the PNG files only.
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  int code = kExitOk;
  {
    ServerModules servers;
    for (const std::wstring& file : files) {
      const int result = ExtractIcons(servers, file, outFolder, progId);
      if (result != kExitOk) code = result;
    }
    if (!servers.UnloadAll() && code == kExitOk) code = kExitDllBusy;
  }
  Gdiplus::GdiplusShutdown(token);
  return code;
}

const HostCommand kIcon(L"icon", L"[--out FOLDER] [--progid NAME] FILE...",
                        L"extracts the icons of files through their icon handler as PNG files",
                        RunIcon);

}  // namespace

}  // namespace vantrel::host
