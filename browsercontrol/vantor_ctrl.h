#pragma once
// CVantorCtrl: the control object a page embeds. It is a COM object (identity, the AboutBox
// method by dispatch, embedding in the container's window) and a window that holds the main
// view, which fills it.

#include <atomic>

#include "browsercontrol/main_view_dlg.h"
#include "platform/com/interfaces.h"
#include "platform/ui/wnd.h"

namespace vantor {

using namespace platform::com;

class CVantorCtrl final : public CWnd, public IDispatch, public IOleObject, public IOleInPlaceObject {
 public:
  // The class factory's creator.
  static HRESULT Create(REFIID iid, void** object);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetTypeInfoCount(std::uint32_t* count) override;
  HRESULT GetIDsOfNames(REFIID iid, const OLECHAR* const* names, std::uint32_t count, LCID lcid,
                        DISPID* ids) override;
  HRESULT Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, std::uint32_t* argError) override;

  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  HRESULT DoVerb(LONG verb, IOleClientSite* site, NATIVEWINDOW parent, const ::RECT* position) override;
  HRESULT Close(DWORD saveOption) override;
  HRESULT GetUserClassID(CLSID* clsid) override;
  HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;

  HRESULT SetObjectRects(const ::RECT* position, const ::RECT* clip) override;

  void AboutBox();
  CMainViewDlg& MainView() { return main_view_; }

 protected:
  void OnPaint() override;
  void OnSize(UINT type, int cx, int cy) override;

 private:
  CVantorCtrl();
  ~CVantorCtrl() override;
  int OnCreate();
  // Moves the main view to the control's bounds, so it always fills the control.
  void OnDraw(const CRect& bounds);
  void OnProperties();

  std::atomic<ULONG> refs_{0};
  IOleClientSite* site_ = nullptr;  // held with a reference
  CMainViewDlg main_view_;
};

}  // namespace vantor
