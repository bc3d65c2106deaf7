/*
 * Serves the control's single property page as a reference-counted object that exposes only
 * IUnknown and IPropertyPage. GetPageInfo reads the page's size from the IDD_PROPPAGE template and
 * its caption from IDS_PROPPAGE_CAPTION. Activate builds a CDialog from that template, and
 * Deactivate or the destructor destroys it. The control module counts each page from its
 * construction to its destruction.
 */
#include "browsercontrol/vantor_prop_page.h"

#include <QWidget>

#include "browsercontrol/control_module.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/resources.h"

namespace vantor {

// Registering resources first lets GetPageInfo find IDD_PROPPAGE. The extra reference holds the
// page during QueryInterface: on failure, Release takes refs_ from 1 to 0 and deletes the page; on
// success, the caller owns the one reference that is left.
HRESULT CVantorPropPage::Create(REFIID iid, void** object) {
  RegisterVantorResources();
  auto* page = new CVantorPropPage();
  page->AddRef();
  const HRESULT hr = page->QueryInterface(iid, object);
  page->Release();
  return hr;
}

CVantorPropPage::CVantorPropPage() { CControlModule::Instance().ObjectCreated(); }

CVantorPropPage::~CVantorPropPage() {
  Deactivate();
  CControlModule::Instance().ObjectDestroyed();
}

HRESULT CVantorPropPage::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPropertyPage) {
    *object = static_cast<IPropertyPage*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CVantorPropPage::AddRef() { return ++refs_; }

ULONG CVantorPropPage::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CVantorPropPage::GetPageInfo(std::u16string* title, LONG* width, LONG* height) {
  if (title == nullptr || width == nullptr || height == nullptr) return E_POINTER;
  const platform::ui::DialogTemplate* t = platform::ui::FindDialog(IDD_PROPPAGE);
  if (t == nullptr) return E_UNEXPECTED;
  *title = Utf8ToUtf16(LoadString(IDS_PROPPAGE_CAPTION));
  *width = t->size.cx;
  *height = t->size.cy;
  return S_OK;
}

HRESULT CVantorPropPage::Activate(NATIVEWINDOW, const ::RECT*, bool modal) {
  // The page shows as its own dialog with its caption; the frame the original container drew
  // around pages has nothing else to show here.
  page_ = std::make_unique<CDialog>(IDD_PROPPAGE);
  if (modal) {
    page_->DoModal();
    return S_OK;
  }
  return page_->Create(IDD_PROPPAGE) ? S_OK : E_FAIL;
}

HRESULT CVantorPropPage::Deactivate() {
  if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
  page_.reset();
  return S_OK;
}

}  // namespace vantor
