#pragma once
// CVantorPropPage: the control's one property page, "General". The control has no properties of
// its own, so the page only says so.

#include <atomic>
#include <memory>

#include "platform/com/interfaces.h"
#include "platform/ui/dialog.h"

namespace vantor {

using namespace platform::com;

class CVantorPropPage final : public IPropertyPage {
 public:
  static HRESULT Create(REFIID iid, void** object);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetPageInfo(std::u16string* title, LONG* width, LONG* height) override;
  // Shows the page in the parent's window: modal runs it until closed.
  HRESULT Activate(NATIVEWINDOW parent, const ::RECT* position, bool modal) override;
  HRESULT Deactivate() override;

 private:
  CVantorPropPage();
  ~CVantorPropPage();
  std::atomic<ULONG> refs_{0};
  std::unique_ptr<CDialog> page_;
};

}  // namespace vantor
