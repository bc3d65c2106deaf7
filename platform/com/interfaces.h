#pragma once
// The interfaces a control and its container call on each other: object identity and lifetime,
// class objects, late-bound method calls, embedding (the object, its in-place rectangle and the
// container's site), services of the hosting browser, and the component categories manager.
// Each holds only the operations some caller here uses; identifiers are the standard ones, so
// a class registered here is known by the same ids everywhere.

#include "platform/com/com_types.h"

struct RECT;

namespace platform::com {

// The container's own window object that an embedded control puts its window into. In this
// build it is the container's QWidget; the control's window layer knows how to adopt it.
struct NativeWindow__;
using NATIVEWINDOW = NativeWindow__*;

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleObject{0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceObject{0x00000113, 0x0000, 0x0000,
                                           {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleClientSite{0x00000118, 0x0000, 0x0000,
                                        {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IServiceProvider{0x6D5140C1, 0x7436, 0x11CE,
                                          {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
inline constexpr IID IID_IWebBrowserApp{0x0002DF05, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IWebBrowser2{0xD30C1661, 0xCDAF, 0x11D0,
                                      {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
inline constexpr IID IID_ICatRegister{0x0002E012, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPropertyPage{0xB196B28D, 0xBAB4, 0x101A,
                                       {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr CLSID CLSID_StdComponentCategoriesMgr{0x0002E005, 0x0000, 0x0000,
                                                       {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go by Release, never by delete through an interface
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, const OLECHAR* const* names, std::uint32_t count,
                                LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, std::uint32_t* argError) = 0;

 protected:
  ~IDispatch() = default;
};

// The container's side of one embedded object.
class IOleClientSite : public IUnknown {
 public:
  // The object has become visible in the container.
  virtual HRESULT ShowObject() = 0;

 protected:
  ~IOleClientSite() = default;
};

inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr LONG OLEIVERB_PROPERTIES = -7;
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD OLECLOSE_NOSAVE = 1;

class IOleObject : public IUnknown {
 public:
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  // Activation puts the object's window into `parent` at `position` (parent's coordinates).
  virtual HRESULT DoVerb(LONG verb, IOleClientSite* site, NATIVEWINDOW parent,
                         const RECT* position) = 0;
  virtual HRESULT Close(DWORD saveOption) = 0;
  virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
  virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;

 protected:
  ~IOleObject() = default;
};

class IOleInPlaceObject : public IUnknown {
 public:
  virtual HRESULT SetObjectRects(const RECT* position, const RECT* clip) = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

class IServiceProvider : public IUnknown {
 public:
  virtual HRESULT QueryService(REFGUID service, REFIID iid, void** object) = 0;

 protected:
  ~IServiceProvider() = default;
};

// The hosting browser, as far as an embedded control asks it anything.
class IWebBrowser2 : public IDispatch {
 public:
  // The address of the page shown; the caller frees it with SysFreeString.
  virtual HRESULT get_LocationURL(BSTR* location) = 0;

 protected:
  ~IWebBrowser2() = default;
};

// One page of an object's properties, shown inside a frame the caller owns.
class IPropertyPage : public IUnknown {
 public:
  virtual HRESULT GetPageInfo(std::u16string* title, LONG* width, LONG* height) = 0;
  virtual HRESULT Activate(NATIVEWINDOW parent, const RECT* position, bool modal) = 0;
  virtual HRESULT Deactivate() = 0;

 protected:
  ~IPropertyPage() = default;
};

struct CATEGORYINFO {
  CATID catid;
  LCID lcid = 0;
  OLECHAR szDescription[128] = {};
};

class ICatRegister : public IUnknown {
 public:
  virtual HRESULT RegisterCategories(std::uint32_t count, const CATEGORYINFO* infos) = 0;
  virtual HRESULT RegisterClassImplCategories(REFCLSID clsid, std::uint32_t count,
                                              const CATID* catids) = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid, std::uint32_t count,
                                                const CATID* catids) = 0;

 protected:
  ~ICatRegister() = default;
};

// The exported entry points of a library of classes.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

}  // namespace platform::com
