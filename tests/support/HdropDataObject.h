// A data object as the shell hands one to a context-menu handler: it serves
// a list of paths as CF_HDROP in an HGLOBAL (a DROPFILES block with wide
// paths, or a block of bytes that the test made), a fresh copy for every
// GetData. It can also hand each medium out with a release tracker
// (pUnkForRelease) that counts how often the medium is released, so a test
// can see a medium released twice or never, and it can be told to fail
// GetData.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {

// A movable global block holding bytes, of exactly their size (one
// byte, not set, for none); null on failure.
HGLOBAL MakeGlobalBlock(const std::string& bytes);

// A DROPFILES block holding paths (each NUL-ended, the list ended by one
// more NUL) in a movable global block; null on failure. Wide paths, or
// with wide false the ANSI form (fWide 0) that older programs put on the
// clipboard, each path converted to the ANSI code page.
HGLOBAL MakeHdrop(const std::vector<std::wstring>& paths, bool wide = true);

class HdropDataObject final : public IDataObject {
 public:
  // A new object holding one reference (the caller's).
  static HdropDataObject* Create(std::vector<std::wstring> paths);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IDataObject: GetData and QueryGetData serve CF_HDROP / TYMED_HGLOBAL
  // only; everything else is refused.
  STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override;
  STDMETHODIMP GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  STDMETHODIMP QueryGetData(FORMATETC* format) override;
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  STDMETHODIMP DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  STDMETHODIMP DUnadvise(DWORD connection) override;
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA** out) override;

  // The object's reference count (for tests of who holds it).
  ULONG References() const { return static_cast<ULONG>(references_); }
  // GetData calls so far.
  int GetDataCalls() const { return getDataCalls_; }
  // From now on GetData answers hr (a failure) and hands nothing out; S_OK
  // serves again.
  void FailGetData(HRESULT hr) { failure_ = hr; }
  // From now on every medium carries a release tracker.
  void TrackReleases() { track_ = true; }
  // From now on every medium holds the paths in ANSI form.
  void ServeAnsi() { wide_ = false; }
  // From now on every medium is a copy of block, byte for byte, in a
  // global block of exactly its size, in place of the paths: a DROPFILES
  // block made by hand, as malformed as another program may hand one over.
  void ServeBlock(std::string block) {
    block_ = std::move(block);
    raw_ = true;
  }
  // Per tracked medium handed out, in order: how often it was released.
  std::vector<int> ReleaseCounts() const;

 private:
  class Tracker;
  explicit HdropDataObject(std::vector<std::wstring> paths);
  ~HdropDataObject();

  volatile LONG references_ = 1;
  std::vector<std::wstring> paths_;
  int getDataCalls_ = 0;
  HRESULT failure_ = S_OK;
  bool track_ = false;
  bool wide_ = true;
  bool raw_ = false;
  std::string block_;
  // Trackers live as long as the data object, so that a second release of
  // a medium is counted instead of touching freed memory.
  std::vector<std::unique_ptr<Tracker>> trackers_;
};

}  // namespace vantrel::test
