// The CF_HDROP data object of the context-menu tests (see HdropDataObject.h).
#include "support/HdropDataObject.h"

#include <shlobj.h>

#include <cstring>
#include <string>

namespace vantrel::test {

HGLOBAL MakeGlobalBlock(const std::string& bytes) {
  // GlobalAlloc makes no block of 0 bytes that can be locked.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
  if (block == nullptr) return nullptr;
  void* data = GlobalLock(block);
  if (data == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

HGLOBAL MakeHdrop(const std::vector<std::wstring>& paths, bool wide) {
  std::string list;  // the paths' bytes, each with its terminator
  for (const std::wstring& path : paths) {
    if (wide) {
      list.append(reinterpret_cast<const char*>(path.c_str()), (path.size() + 1) * sizeof(wchar_t));
      continue;
    }
    const int bytes = WideCharToMultiByte(CP_ACP, 0, path.c_str(), static_cast<int>(path.size()),
                                          nullptr, 0, nullptr, nullptr);
    const size_t at = list.size();
    list.resize(at + bytes);
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), static_cast<int>(path.size()), &list[at], bytes,
                        nullptr, nullptr);
    list.push_back('\0');
  }
  list.append(wide ? sizeof(wchar_t) : 1, '\0');  // the list's final terminator
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + list.size());
  if (block == nullptr) return nullptr;
  auto* drop = static_cast<DROPFILES*>(GlobalLock(block));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = wide ? TRUE : FALSE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size());
  GlobalUnlock(block);
  return block;
}

// Stands in as pUnkForRelease: ReleaseStgMedium then calls its Release
// instead of freeing the block, and the tracker frees the block at the first
// release and counts every one.
class HdropDataObject::Tracker final : public IUnknown {
 public:
  explicit Tracker(HGLOBAL block) : block_(block) {}
  ~Tracker() {
    // Still set only when the medium was never released.
    if (block_) GlobalFree(block_);
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  // A constant, because trackers_ owns the tracker and no reference count decides its lifetime.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override {
    ++releases;
    if (block_) GlobalFree(block_);
    // With the handle cleared, a second Release only raises the counter and does not free the
    // block again.
    block_ = nullptr;
    return 0;
  }
  int releases = 0;

 private:
  HGLOBAL block_;
};

HdropDataObject* HdropDataObject::Create(std::vector<std::wstring> paths) {
  return new HdropDataObject(std::move(paths));
}

HdropDataObject::HdropDataObject(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
HdropDataObject::~HdropDataObject() = default;

STDMETHODIMP HdropDataObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDataObject)) return E_NOINTERFACE;
  *ppv = static_cast<IDataObject*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) HdropDataObject::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&references_));
}

STDMETHODIMP_(ULONG) HdropDataObject::Release() {
  // The count is kept in a local because the member is gone after delete this.
  const LONG count = InterlockedDecrement(&references_);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP HdropDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
  ++getDataCalls_;
  if (!format || !medium) return E_INVALIDARG;
  if (FAILED(failure_)) return failure_;
  const HRESULT usable = QueryGetData(format);
  if (usable != S_OK) return usable;
  HGLOBAL block = raw_ ? MakeGlobalBlock(block_) : MakeHdrop(paths_, wide_);
  if (!block) return E_OUTOFMEMORY;
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = block;
  medium->pUnkForRelease = nullptr;
  if (track_) {
    trackers_.push_back(std::make_unique<Tracker>(block));
    medium->pUnkForRelease = trackers_.back().get();
  }
  return S_OK;
}

STDMETHODIMP HdropDataObject::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

STDMETHODIMP HdropDataObject::QueryGetData(FORMATETC* format) {
  if (!format) return E_INVALIDARG;
  if (format->cfFormat != CF_HDROP) return DV_E_FORMATETC;
  // tymed is a bit mask: a caller that accepts several media still matches as long as the HGLOBAL
  // bit is among them.
  if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
  if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  return S_OK;
}

STDMETHODIMP HdropDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  if (out) out->ptd = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP HdropDataObject::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

STDMETHODIMP HdropDataObject::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP HdropDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) {
  return OLE_E_ADVISENOTSUPPORTED;
}

STDMETHODIMP HdropDataObject::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }

STDMETHODIMP HdropDataObject::EnumDAdvise(IEnumSTATDATA** out) {
  if (out) *out = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

// One entry per tracked medium: 0 means never released, 1 released once, 2 released twice. Media
// handed out before TrackReleases have no entry.
std::vector<int> HdropDataObject::ReleaseCounts() const {
  std::vector<int> counts;
  for (const auto& tracker : trackers_) counts.push_back(tracker->releases);
  return counts;
}

}  // namespace vantrel::test
