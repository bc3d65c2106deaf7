#pragma once
// The value types of the component object model as the browser control and its host use them:
// result codes, GUIDs, wide text (OLECHAR is char16_t: wchar_t is four bytes here) and the
// length-prefixed BSTR, and the few argument records of a dispatch call.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using WORD = std::uint16_t;
using OLECHAR = char16_t;
// Text owned by the string allocator below: a 32-bit byte count sits in front of the characters,
// and the characters end in a zero.
using BSTR = OLECHAR*;

constexpr HRESULT MakeCode(std::uint32_t value) { return static_cast<HRESULT>(value); }
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeCode(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeCode(0x80004002);
inline constexpr HRESULT E_POINTER = MakeCode(0x80004003);
inline constexpr HRESULT E_FAIL = MakeCode(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeCode(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = MakeCode(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeCode(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeCode(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeCode(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = MakeCode(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeCode(0x80040151);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeCode(0x80040154);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeCode(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeCode(0x800401F9);
inline constexpr HRESULT SELFREG_E_TYPELIB = MakeCode(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = MakeCode(0x80040201);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeCode(0x80020003);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeCode(0x80020006);
inline constexpr HRESULT DISP_E_BADINDEX = MakeCode(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeCode(0x8002000E);
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = MakeCode(0x00040180);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, the form the registration store keys by.
std::string GuidToString(const GUID& guid);
// Accepts that form in either case; nothing else.
std::optional<GUID> ParseGuid(std::string_view text);

// The string allocator. SysAllocString of null gives null; SysFreeString of null does nothing.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
void SysFreeString(BSTR text);
std::uint32_t SysStringLen(BSTR text);  // characters, without the closing zero

// UTF-8 and UTF-16 of the same text; an unpaired surrogate or a broken byte becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Dispatch calls. Only what a method without arguments or result needs is modelled; a call with
// arguments is refused by count before any of them is read.
using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  std::int64_t value = 0;
};
using VARIANTARG = VARIANT;
struct DISPPARAMS {
  VARIANTARG* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  std::uint32_t cArgs = 0;
  std::uint32_t cNamedArgs = 0;
};
struct EXCEPINFO {
  WORD wCode = 0;
  BSTR bstrDescription = nullptr;
  HRESULT scode = S_OK;
};
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr DISPID DISPID_ABOUTBOX = -552;
inline constexpr DISPID DISPID_UNKNOWN = -1;

}  // namespace platform::com
