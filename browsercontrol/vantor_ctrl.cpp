/*
 * Implements the embeddable control as a reference-counted COM object that is also a window.
 * QueryInterface hands out the dispatch, OLE-object and in-place interfaces from the same object,
 * and dispatch exposes only AboutBox. A container sets a client site and calls DoVerb, which
 * creates the window inside the container's native parent. On creation the control reads the page
 * address from the site's browser, creates the main view and sizes it to the client area; later
 * paints and resizes keep the view filling the control. Close destroys the windows and drops the
 * site.
 */
#include "browsercontrol/vantor_ctrl.h"

#include <QWidget>

#include "browsercontrol/control_module.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/vantor_ids.h"
#include "browsercontrol/vantor_prop_page.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/native.h"

namespace vantor {

// Sets up the GUI and resources before construction. The temporary AddRef keeps the object alive
// across QueryInterface: a failed query lets Release take the count to zero and delete it, while a
// successful one leaves the caller holding the only reference.
HRESULT CVantorCtrl::Create(REFIID iid, void** object) {
  platform::ui::EnsureGui();
  RegisterVantorResources();
  auto* control = new CVantorCtrl();
  control->AddRef();
  const HRESULT hr = control->QueryInterface(iid, object);
  control->Release();
  return hr;
}

CVantorCtrl::CVantorCtrl() {
  CControlModule::Instance().ObjectCreated();
  // Every construction stores the local address it finds in the shared global, replacing any
  // earlier value.
  g_LocalAddress.store(FindLocalAddress());
  // OnCreate runs when DoVerb creates the window, after any site passed to DoVerb has been set.
  MapMessage(WM_CREATE, [this](WPARAM, LPARAM) -> LRESULT { return OnCreate(); });
}

CVantorCtrl::~CVantorCtrl() {
  if (main_view_.m_hWnd != nullptr) main_view_.DestroyWindow();
  if (m_hWnd != nullptr) DestroyWindow();
  if (site_ != nullptr) site_->Release();
  CControlModule::Instance().ObjectDestroyed();
}

HRESULT CVantorCtrl::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown, IDispatch and kDispatchIid all return the same IDispatch pointer, so identity checks
  // see one object.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kDispatchIid) {
    *object = static_cast<IDispatch*>(this);
  } else if (iid == IID_IOleObject) {
    *object = static_cast<IOleObject*>(this);
  } else if (iid == IID_IOleInPlaceObject) {
    *object = static_cast<IOleInPlaceObject*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CVantorCtrl::AddRef() { return ++refs_; }

ULONG CVantorCtrl::Release() {
  // The count is atomic, so the decrement and the zero test use a single value; the object deletes
  // itself on the last release.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// ---- dispatch: AboutBox only -----------------------------------------------------------------

HRESULT CVantorCtrl::GetTypeInfoCount(std::uint32_t* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;  // callers bind by name or by DISPID; no type information is handed out
  return S_OK;
}

// Only the first name can match, and only "AboutBox". Every other name, including any after the
// first, gets DISPID_UNKNOWN and makes the call return DISP_E_UNKNOWNNAME.
HRESULT CVantorCtrl::GetIDsOfNames(REFIID, const OLECHAR* const* names, std::uint32_t count, LCID, DISPID* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (std::uint32_t i = 0; i < count; ++i) {
    const bool about = i == 0 && names[i] != nullptr && Utf16ToUtf8(names[i]) == "AboutBox";
    ids[i] = about ? DISPID_ABOUTBOX : DISPID_UNKNOWN;
    if (!about) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT CVantorCtrl::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO*, std::uint32_t*) {
  // Only a method call to AboutBox with no arguments goes through; a requested result is cleared
  // to an empty VARIANT.
  if (member != DISPID_ABOUTBOX || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  if (params != nullptr && (params->cArgs != 0 || params->cNamedArgs != 0)) return DISP_E_BADPARAMCOUNT;
  if (result != nullptr) *result = VARIANT{};
  AboutBox();
  return S_OK;
}

void CVantorCtrl::AboutBox() {
  CDialog about(IDD_ABOUTBOX, this);
  about.DoModal();
}

// ---- embedding -------------------------------------------------------------------------------

HRESULT CVantorCtrl::SetClientSite(IOleClientSite* site) {
  // AddRef comes before Release, so setting the same site again never drops its count to zero in
  // between.
  if (site != nullptr) site->AddRef();
  if (site_ != nullptr) site_->Release();
  site_ = site;
  return S_OK;
}

HRESULT CVantorCtrl::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = site_;
  if (site_ != nullptr) site_->AddRef();
  return S_OK;
}

// Properties opens the property page without needing a window. Show and in-place activate need a
// parent and a rectangle only while the window does not yet exist. A site passed here is kept only
// when none was set before.
HRESULT CVantorCtrl::DoVerb(LONG verb, IOleClientSite* site, NATIVEWINDOW parent, const ::RECT* position) {
  if (verb == OLEIVERB_PROPERTIES) {
    OnProperties();
    return S_OK;
  }
  if (verb != OLEIVERB_SHOW && verb != OLEIVERB_INPLACEACTIVATE) return OLEOBJ_S_INVALIDVERB;
  if (site != nullptr && site_ == nullptr) SetClientSite(site);
  if (m_hWnd == nullptr) {
    if (parent == nullptr || position == nullptr) return E_INVALIDARG;
    if (!platform::ui::CreateInNativeParent(*this, reinterpret_cast<QWidget*>(parent), WS_CHILD | WS_VISIBLE,
                                            *position, 0)) {
      return E_FAIL;
    }
  }
  ShowWindow(SW_SHOW);
  if (site_ != nullptr) site_->ShowObject();
  return S_OK;
}

HRESULT CVantorCtrl::Close(DWORD) {
  if (main_view_.m_hWnd != nullptr) main_view_.DestroyWindow();
  if (m_hWnd != nullptr) DestroyWindow();
  // Passing null releases the held site after the windows are gone.
  SetClientSite(nullptr);
  return S_OK;
}

HRESULT CVantorCtrl::GetUserClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = kControlClsid;
  return S_OK;
}

HRESULT CVantorCtrl::GetMiscStatus(DWORD, DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

HRESULT CVantorCtrl::SetObjectRects(const ::RECT* position, const ::RECT*) {
  if (position == nullptr) return E_POINTER;
  // Before DoVerb has created the window, there is nothing to move.
  if (m_hWnd == nullptr) return E_UNEXPECTED;
  MoveWindow(position);
  return S_OK;
}

int CVantorCtrl::OnCreate() {
  // The address of the hosting page, from the browser behind the client site.
  bool found = false;
  IServiceProvider* services = nullptr;
  if (site_ != nullptr &&
      SUCCEEDED(site_->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services)))) {
    IWebBrowser2* browser = nullptr;
    if (SUCCEEDED(services->QueryService(IID_IWebBrowserApp, IID_IWebBrowser2, reinterpret_cast<void**>(&browser)))) {
      BSTR location = nullptr;
      if (SUCCEEDED(browser->get_LocationURL(&location)) && location != nullptr) {
        SetPageLocation(std::u16string_view(location, SysStringLen(location)));
        SysFreeString(location);
        found = true;
      }
      browser->Release();
    }
    services->Release();
  }
  // If there is no site, service provider, browser or location, the page location is set empty and
  // a message box is shown, but creation still goes on.
  if (!found) {
    SetPageLocation(u"");
    MessageBox("get location url failed", "", MB_OK);
  }
  // A main view that fails to create or to initialise is destroyed, and -1 is returned as the
  // create result.
  if (!main_view_.Create(IDD_MAINVIEW, this) || !main_view_.InitSucceeded()) {
    if (main_view_.m_hWnd != nullptr) main_view_.DestroyWindow();
    return -1;
  }
  CRect client;
  GetClientRect(&client);
  OnDraw(client);
  main_view_.ShowWindow(SW_SHOW);
  return 0;
}

void CVantorCtrl::OnDraw(const CRect& bounds) {
  if (main_view_.m_hWnd == nullptr) return;
  CRect now;
  main_view_.GetWindowRect(&now);
  ScreenToClient(&now);
  // Comparing first means a paint with the view already in place does not move it again.
  if (now != bounds) main_view_.MoveWindow(bounds.left, bounds.top, bounds.Width(), bounds.Height(), TRUE);
}

void CVantorCtrl::OnPaint() {
  CWnd::OnPaint();
  CRect client;
  GetClientRect(&client);
  OnDraw(client);
}

void CVantorCtrl::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  // A resize only invalidates; the next paint moves the main view to the new client rectangle.
  Invalidate(FALSE);
}

void CVantorCtrl::OnProperties() {
  IPropertyPage* page = nullptr;
  if (FAILED(CVantorPropPage::Create(IID_IPropertyPage, reinterpret_cast<void**>(&page)))) return;
  const ::RECT position{0, 0, 0, 0};
  // The page is activated over the control's native widget with an empty rectangle, then
  // deactivated and released as soon as Activate returns.
  page->Activate(reinterpret_cast<NATIVEWINDOW>(platform::ui::NativeWidget(m_hWnd)), &position, true);
  page->Deactivate();
  page->Release();
}

}  // namespace vantor
