#pragma once
// Drawing: pens, brushes, fonts, bitmaps, image lists and the device context that draws with
// them. A window's device context draws into the window's retained image; a memory context into
// the bitmap selected into it; a printer context onto the printer's pages.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/win_types.h"

class CDC;
class CWnd;
using HGDIOBJ = void*;

constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr int R2_BLACK = 1;
constexpr int R2_NOT = 6;
constexpr int R2_XORPEN = 7;
constexpr int R2_NOTXORPEN = 10;
constexpr int R2_COPYPEN = 13;
constexpr int R2_WHITE = 16;

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;

constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;

constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;

constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;

constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

class CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject() = default;
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  virtual BOOL DeleteObject() = 0;
  HGDIOBJ GetSafeHandle() const { return const_cast<CGdiObject*>(this); }
};

HGDIOBJ GetStockObject(int index);

class CPen : public CGdiObject {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
  BOOL CreatePen(int style, int width, COLORREF color);
  BOOL DeleteObject() override;
  bool IsCreated() const { return created_; }
  int Style() const { return style_; }
  int Width() const { return width_; }
  COLORREF Color() const { return color_; }

 private:
  bool created_ = false;
  int style_ = PS_SOLID;
  int width_ = 1;
  COLORREF color_ = 0;
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  BOOL CreateSolidBrush(COLORREF color);
  BOOL DeleteObject() override;
  operator HBRUSH() const { return reinterpret_cast<HBRUSH>(const_cast<CBrush*>(this)); }
  static CBrush* FromHandle(HBRUSH brush) { return reinterpret_cast<CBrush*>(brush); }
  bool IsCreated() const { return created_; }
  bool IsNull() const { return null_; }
  COLORREF Color() const { return color_; }
  void MakeNull() { created_ = true; null_ = true; }

 private:
  bool created_ = false;
  bool null_ = false;
  COLORREF color_ = 0;
};

class CFont : public CGdiObject {
 public:
  CFont() = default;
  // Height in pixels (either sign); the other arguments keep their usual order.
  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight,
                  BYTE italic, BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision,
                  BYTE clipPrecision, BYTE quality, BYTE pitchAndFamily, const char* face);
  BOOL CreatePointFont(int pointSizeTenths, const char* face, CDC* dc = nullptr);
  BOOL DeleteObject() override;
  bool IsCreated() const { return created_; }
  const std::string& Face() const { return face_; }
  int PixelHeight() const { return pixel_height_; }
  int PointSizeTenths() const { return point_tenths_; }
  int Weight() const { return weight_; }
  bool Italic() const { return italic_; }
  bool Underline() const { return underline_; }

 private:
  bool created_ = false;
  std::string face_;
  int pixel_height_ = 0;
  int point_tenths_ = 0;
  int weight_ = FW_NORMAL;
  bool italic_ = false;
  bool underline_ = false;
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows run bottom-up
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
};
constexpr UINT DIB_RGB_COLORS = 0;

class CBitmap : public CGdiObject {
 public:
  CBitmap();
  ~CBitmap() override;
  // From the program's registered art.
  BOOL LoadBitmap(UINT id);
  BOOL LoadFromFile(const std::string& path);
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  BOOL DeleteObject() override;
  BOOL GetBitmap(BITMAP* info) const;
  CSize GetSize() const;
  bool IsCreated() const;
  operator HBITMAP() const { return reinterpret_cast<HBITMAP>(const_cast<CBitmap*>(this)); }
  static CBitmap* FromHandle(HBITMAP bitmap) { return reinterpret_cast<CBitmap*>(bitmap); }
  COLORREF PixelAt(int x, int y) const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A window region: the part of a window that shows and takes the mouse.
class CRgn : public CGdiObject {
 public:
  CRgn();
  ~CRgn() override;
  BOOL CreateRectRgn(int left, int top, int right, int bottom);
  BOOL CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseW, int ellipseH);
  BOOL CreateEllipticRgn(int left, int top, int right, int bottom);
  BOOL PtInRegion(int x, int y) const;
  BOOL DeleteObject() override;
  operator HRGN() const { return reinterpret_cast<HRGN>(const_cast<CRgn*>(this)); }
  static CRgn* FromHandle(HRGN region) { return reinterpret_cast<CRgn*>(region); }

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILC_COLOR32 = 0x0020;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;

class CImageList {
 public:
  CImageList();
  ~CImageList();
  CImageList(const CImageList&) = delete;
  CImageList& operator=(const CImageList&) = delete;
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  int Add(HICON icon);
  // Pixels of the mask colour become transparent.
  int Add(CBitmap* bitmap, COLORREF maskColor);
  int GetImageCount() const;
  CSize ImageSize() const;
  BOOL DeleteImageList();
  BOOL Draw(CDC* dc, int index, POINT point, UINT style);

  // Drag feedback: one image at a time floats over every window and follows the mouse. The
  // hot spot is the point of the image that sits at the drag position. Positions are relative
  // to the lock window's top-left corner, or to the screen when there is no lock window.
  BOOL BeginDrag(int image, CPoint hotSpot);
  static BOOL DragEnter(CWnd* lock, CPoint point);
  static BOOL DragMove(CPoint point);
  static BOOL DragLeave(CWnd* lock);
  static BOOL DragShowNolock(BOOL show);
  static void EndDrag();

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class CDC {
 public:
  CDC();
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  HDC GetSafeHdc() const { return reinterpret_cast<HDC>(const_cast<CDC*>(this)); }
  operator HDC() const { return GetSafeHdc(); }
  static CDC* FromHandle(HDC dc) { return reinterpret_cast<CDC*>(dc); }

  // A memory context compatible with dc; draws into the bitmap selected into it.
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();

  CPen* SelectObject(CPen* pen);
  CBrush* SelectObject(CBrush* brush);
  CFont* SelectObject(CFont* font);
  CBitmap* SelectObject(CBitmap* bitmap);
  CGdiObject* SelectStockObject(int index);

  COLORREF SetTextColor(COLORREF color);
  COLORREF GetTextColor() const;
  COLORREF SetBkColor(COLORREF color);
  COLORREF GetBkColor() const;
  int SetBkMode(int mode);
  int GetBkMode() const;
  int SetROP2(int mode);
  int GetROP2() const;
  int SetStretchBltMode(int mode);

  CPoint MoveTo(int x, int y);
  CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
  // Draws from the current position up to, not including, the end point.
  BOOL LineTo(int x, int y);
  BOOL LineTo(POINT p) { return LineTo(p.x, p.y); }

  void FillSolidRect(LPCRECT rect, COLORREF color);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
  void FillRect(LPCRECT rect, CBrush* brush);
  void FrameRect(LPCRECT rect, CBrush* brush);
  BOOL Rectangle(int left, int top, int right, int bottom);
  BOOL Rectangle(LPCRECT rect) { return Rectangle(rect->left, rect->top, rect->right, rect->bottom); }
  BOOL RoundRect(int left, int top, int right, int bottom, int ellipseW, int ellipseH);
  BOOL Ellipse(int left, int top, int right, int bottom);
  void Draw3dRect(LPCRECT rect, COLORREF topLeft, COLORREF bottomRight);
  void DrawFocusRect(LPCRECT rect);

  BOOL TextOut(int x, int y, const std::string& text);
  int DrawText(const std::string& text, LPRECT rect, UINT format);
  CSize GetTextExtent(const std::string& text) const;

  BOOL BitBlt(int x, int y, int width, int height, CDC* src, int srcX, int srcY, DWORD rop);
  BOOL StretchBlt(int x, int y, int width, int height, CDC* src, int srcX, int srcY,
                  int srcWidth, int srcHeight, DWORD rop);
  // Copies the source, leaving out every pixel of the key colour.
  BOOL TransparentBlt(int x, int y, int width, int height, CDC* src, int srcX, int srcY,
                      int srcWidth, int srcHeight, UINT keyColor);
  // 24-bit device-independent pixels (blue, green, red; rows bottom-up for a positive height).
  int StretchDIBits(int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                    int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                    DWORD rop);
  BOOL DrawIcon(int x, int y, HICON icon);
  COLORREF SetPixel(int x, int y, COLORREF color);
  COLORREF GetPixel(int x, int y) const;

  int SaveDC();
  BOOL RestoreDC(int saved);

  // Printer contexts (see CPrintDialog).
  int StartDoc(const char* documentName);
  int StartPage();
  int EndPage();
  int EndDoc();
  int GetDeviceCaps(int index) const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 protected:
  std::unique_ptr<Impl> impl_;
};

// The context of one WM_PAINT: clipped to the area that needed painting, which it validates.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
  struct {
    RECT rcPaint;
    BOOL fErase;
  } m_ps;

 private:
  CWnd* wnd_;
};

// Draws into a window outside WM_PAINT; what it draws stays in the window's retained image and
// reaches the screen at once, as the window's own painting does.
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;
};
