#pragma once
// The host's side of an embedded control: the client site, which offers the browser as a
// service, and the browser, which knows the page's address.

#include <atomic>
#include <string>

#include "platform/com/interfaces.h"

namespace vantor_host {

using namespace platform::com;

class Browser final : public IWebBrowser2 {
 public:
  explicit Browser(std::u16string location) : location_(std::move(location)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  // The browser is reached only for its address: no late-bound members.
  HRESULT GetTypeInfoCount(std::uint32_t* count) override;
  HRESULT GetIDsOfNames(REFIID, const OLECHAR* const*, std::uint32_t, LCID, DISPID*) override;
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, std::uint32_t*) override;
  HRESULT get_LocationURL(BSTR* location) override;

 private:
  std::u16string location_;
  std::atomic<ULONG> refs_{1};
};

class ClientSite final : public IOleClientSite, public IServiceProvider {
 public:
  // Without a page address the site offers no browser, as a container that is not one.
  explicit ClientSite(std::u16string page, bool has_browser);
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT ShowObject() override;
  HRESULT QueryService(REFGUID service, REFIID iid, void** object) override;
  int ShowCount() const { return shown_.load(); }

 private:
  ~ClientSite();
  Browser* browser_ = nullptr;
  std::atomic<ULONG> refs_{1};
  std::atomic<int> shown_{0};
};

}  // namespace vantor_host
