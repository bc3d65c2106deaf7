/*
 * COM objects that a container host lends to an embedded control. The client site counts
 * ShowObject calls and, as a service provider, hands out an optional browser object whose only
 * working member returns the page address. Both objects start with one reference held by their
 * creator and delete themselves when the count drops to zero.
 */
#include "browsercontrol/host/host_site.h"

namespace vantor_host {

HRESULT Browser::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWebBrowser2 || iid == IID_IWebBrowserApp) {
    *object = static_cast<IWebBrowser2*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG Browser::Release() {
  // The count is read into left before the deletion, so nothing touches the object afterwards.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT Browser::GetTypeInfoCount(std::uint32_t* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT Browser::GetIDsOfNames(REFIID, const OLECHAR* const*, std::uint32_t, LCID, DISPID*) {
  return DISP_E_UNKNOWNNAME;
}

HRESULT Browser::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, std::uint32_t*) {
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT Browser::get_LocationURL(BSTR* location) {
  if (location == nullptr) return E_POINTER;
  *location = SysAllocStringLen(location_.data(), static_cast<std::uint32_t>(location_.size()));
  return *location != nullptr ? S_OK : E_OUTOFMEMORY;
}

ClientSite::ClientSite(std::u16string page, bool has_browser) {
  // The site keeps the browser's initial reference and drops it in its destructor.
  if (has_browser) browser_ = new Browser(std::move(page));
}

ClientSite::~ClientSite() {
  if (browser_ != nullptr) browser_->Release();
}

HRESULT ClientSite::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
    *object = static_cast<IOleClientSite*>(this);
  } else if (iid == IID_IServiceProvider) {
    *object = static_cast<IServiceProvider*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG ClientSite::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ClientSite::ShowObject() {
  ++shown_;
  return S_OK;
}

HRESULT ClientSite::QueryService(REFGUID service, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (service != IID_IWebBrowserApp || browser_ == nullptr) return E_NOINTERFACE;
  return browser_->QueryInterface(iid, object);
}

}  // namespace vantor_host
