/*
 * Maps the suite's message boxes, file, folder and print dialogs onto Qt's modal dialogs, giving
 * back window-style answers (IDOK, IDCANCEL, IDYES, IDNO). Each entry point first checks that it
 * runs on the GUI thread. Once the program is told to end, it answers as if the box or dialog were
 * dismissed. Otherwise it offers the request to the script layer, and shows a real Qt dialog only
 * when the script does not take it. A real dialog runs under an EndableLoop whose callback rejects
 * it, so an end request closes it. Workers reach MessageBox through PostMessageBox or
 * AskMessageBox, which hand the call to the GUI thread.
 */
#include "platform/ui/common_dialogs.h"

#include <QFileDialog>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>

#include "platform/ui/app.h"
#include "platform/ui/detail/gdi_internal.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/detail/script.h"
#include "platform/ui/end_signal.h"
#include "platform/ui/gdi.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"

namespace {

// The owner handle's window, or the main window when the handle maps to none; null when neither
// exists, so the dialog has no parent.
QWidget* OwnerWidget(HWND owner) {
  CWnd* wnd = CWnd::FromHandle(owner);
  if (wnd == nullptr) wnd = AfxGetMainWnd();
  return wnd != nullptr ? platform::ui::detail::WndAccess::Widget(*wnd) : nullptr;
}

// The icon comes from the 0xF0 bits, and none is set for other values. The buttons come from
// MB_TYPEMASK, and any unlisted type gets a single OK. For example, MB_YESNO | MB_ICONQUESTION
// gives a Question icon with Yes and No.
void SetUpBox(QMessageBox& box, const std::string& text, const std::string& caption, UINT type) {
  box.setText(QString::fromStdString(text));
  box.setWindowTitle(QString::fromStdString(caption));
  switch (type & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MB_YESNOCANCEL:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
}

// The labels Qt gave the box's buttons, in the box's order; MessageBox hands them to the script
// layer.
std::vector<std::string> ButtonTexts(const QMessageBox& box) {
  std::vector<std::string> texts;
  for (QAbstractButton* button : box.buttons()) texts.push_back(button->text().toStdString());
  return texts;
}

// After exec, an end request that arrived while the box was open overrides the button exec
// reported. Cancel, closing the box and any other result fall to IDCANCEL.
int ShowBox(QWidget* parent, const std::string& text, const std::string& caption, UINT type) {
  QMessageBox box(parent);
  SetUpBox(box, text, caption, type);
  const platform::ui::detail::EndableLoop endable([&box] { box.reject(); });
  const int chosen = box.exec();
  if (platform::ui::ToldToEnd()) return platform::ui::detail::DismissedBoxAnswer(type);
  switch (chosen) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
  }
}

// "Text|*.a;*.b|Other|*.c||" becomes Qt's "Text (*.a *.b);;Other (*.c)".
QString QtFilter(const std::string& filter) {
  QStringList parts = QString::fromStdString(filter).split(u'|');
  QStringList out;
  // Parts are read in name/pattern pairs, and a lone trailing part is ignored. For
  // "Text|*.a;*.b|Other|*.c||" the parts are Text, *.a;*.b, Other, *.c, then two empty ones. The
  // empty pair is the terminator and stops the loop.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString name = parts[i];
    const QString patterns = parts[i + 1];
    if (name.isEmpty() && patterns.isEmpty()) break;
    QString p = patterns;
    p.replace(u';', u' ');
    // A name that already holds "(" is kept as written; an empty pattern list is shown as "*".
    out << (name.contains(u'(') ? name : (name + " (" + (p.isEmpty() ? QString("*") : p) + ")"));
  }
  return out.join(";;");
}

// Empty when there is no application object.
std::string AppCaption() {
  CWinApp* app = AfxGetApp();
  return app != nullptr ? app->m_pszAppName : std::string();
}

}  // namespace

namespace platform::ui::detail {

// The answer for a box that is not shown: IDOK for MB_OK, IDNO for MB_YESNO, and IDCANCEL for
// every other type.
int DismissedBoxAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
  }
}

}  // namespace platform::ui::detail

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  platform::ui::detail::RequireGuiThread("MessageBox");
  // A program told to end asks nothing more.
  if (platform::ui::ToldToEnd()) return platform::ui::detail::DismissedBoxAnswer(type);
  int answer = IDOK;
  // In scripted mode the box is built but never shown, only to learn its button labels. The answer
  // starts as IDOK and stays so unless the script sets it.
  if (platform::ui::detail::ScriptedMode()) {
    QMessageBox box;
    SetUpBox(box, text, caption, type);
    platform::ui::detail::ScriptMessageBox(text, caption, type, ButtonTexts(box), &answer);
    return answer;
  }
  return ShowBox(OwnerWidget(owner), text, caption, type);
}

// The caption is always the application name; the help id is ignored.
int AfxMessageBox(const std::string& text, UINT type, UINT) {
  CWnd* main = AfxGetMainWnd();
  return MessageBox(main != nullptr ? main->m_hWnd : nullptr, text, AppCaption(), type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
  return AfxMessageBox(LoadString(stringId), type, helpId);
}

namespace platform::ui {

// The strings are moved into the closure, so they live until the GUI thread runs it. The box's
// answer is discarded. The return value is whatever PostToGuiThread reports.
bool PostMessageBox(std::string text, std::string caption, UINT type) {
  return PostToGuiThread([text = std::move(text), caption = std::move(caption), type] {
    ::MessageBox(nullptr, text, caption, type);
  });
}

// CallOnGuiThread's LRESULT is narrowed back to the box's int answer.
int AskMessageBox(std::string text, std::string caption, UINT type) {
  return static_cast<int>(CallOnGuiThread([&]() -> LRESULT {
    return ::MessageBox(nullptr, text, caption, type);
  }));
}

// When the script layer takes the request, its answer is used as is, and an empty answer means
// cancelled. On cancel, `folder` is left unchanged.
bool BrowseForFolder(CWnd* owner, const std::string& title, std::string& folder) {
  detail::RequireGuiThread("BrowseForFolder");
  if (ToldToEnd()) return false;
  std::optional<std::string> answer;
  if (!detail::ScriptFolderDialog(title, &answer)) {
    QFileDialog dialog(OwnerWidget(owner != nullptr ? owner->m_hWnd : nullptr),
                       QString::fromStdString(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    const detail::EndableLoop endable([&dialog] { dialog.reject(); });
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      answer = dialog.selectedFiles().first().toStdString();
    }
  }
  if (!answer) return false;
  folder = *answer;
  return true;
}

}  // namespace platform::ui

// Null C strings become empty strings, so the members never hold null.
CFileDialog::CFileDialog(BOOL openDialog, const char* defaultExt, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parent)
    : open_(openDialog != FALSE),
      default_ext_(defaultExt != nullptr ? defaultExt : ""),
      file_name_(fileName != nullptr ? fileName : ""),
      flags_(flags),
      filter_(filter != nullptr ? filter : ""),
      parent_(parent) {}

// The title and starting folder come from SetTitle and SetInitialFolder, so those must be called
// before this.
INT_PTR CFileDialog::DoModal() {
  platform::ui::detail::RequireGuiThread("CFileDialog::DoModal");
  if (platform::ui::ToldToEnd()) return IDCANCEL;
  std::optional<std::string> answer;
  if (!platform::ui::detail::ScriptFileDialog(open_, default_ext_, file_name_, filter_, flags_, &answer)) {
    QFileDialog dialog(OwnerWidget(parent_ != nullptr ? parent_->m_hWnd : nullptr),
                       QString::fromStdString(title_), QString::fromStdString(folder_),
                       QtFilter(filter_));
    dialog.setAcceptMode(open_ ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Only an open dialog with OFN_FILEMUSTEXIST is limited to existing files; a save dialog
    // accepts any name.
    dialog.setFileMode(open_ && (flags_ & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                              : QFileDialog::AnyFile);
    if (!default_ext_.empty()) dialog.setDefaultSuffix(QString::fromStdString(default_ext_));
    if (!file_name_.empty()) dialog.selectFile(QString::fromStdString(file_name_));
    // Qt asks before overwriting only when OFN_OVERWRITEPROMPT is set.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (flags_ & OFN_OVERWRITEPROMPT) == 0);
    const platform::ui::detail::EndableLoop endable([&dialog] { dialog.reject(); });
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      answer = dialog.selectedFiles().first().toStdString();
    }
  }
  if (!answer) return IDCANCEL;
  path_ = *answer;
  // A name typed without an extension gets the default one.
  const std::string name = GetFileName();
  // For example, "/home/u/report" with default "txt" becomes "/home/u/report.txt". Any dot in the
  // file name counts as an extension, so "notes.old" stays as typed.
  if (!default_ext_.empty() && name.find('.') == std::string::npos) path_ += "." + default_ext_;
  return IDOK;
}

// The part after the last '/', or the whole path when there is none; for example, "/a/b.txt" gives
// "b.txt".
std::string CFileDialog::GetFileName() const {
  const auto slash = path_.find_last_of('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

// Only the file name is searched, so dots in folder names do not count. "x.tar.gz" gives "gz", and
// a name without a dot gives "".
std::string CFileDialog::GetFileExt() const {
  const std::string name = GetFileName();
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The first argument is ignored. Flags come from the caller, and from/to pages, min/max pages and
// copies all start at 1.
CPrintDialog::CPrintDialog(BOOL, DWORD flags, CWnd* parent) : m_pd{flags, 1, 1, 1, 1, 1}, parent_(parent) {}

CPrintDialog::~CPrintDialog() = default;

// dc_ is cleared first, so a cancelled or failed call leaves GetPrinterDC null, not the previous
// printer.
INT_PTR CPrintDialog::DoModal() {
  platform::ui::detail::RequireGuiThread("CPrintDialog::DoModal");
  dc_.reset();
  if (platform::ui::ToldToEnd()) return IDCANCEL;
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  bool ok = false;
  std::string pdf;
  if (platform::ui::detail::ScriptPrintDialog(&ok, &pdf)) {
    // On the scripted path an accepted print goes to the PDF file the script names.
    if (ok) {
      printer->setOutputFormat(QPrinter::PdfFormat);
      printer->setOutputFileName(QString::fromStdString(pdf));
    }
  } else {
    QPrintDialog dialog(printer.get(), OwnerWidget(parent_ != nullptr ? parent_->m_hWnd : nullptr));
    // The dialog's page range is limited to m_pd's min and max pages.
    dialog.setMinMax(m_pd.nMinPage, m_pd.nMaxPage);
    const platform::ui::detail::EndableLoop endable([&dialog] { dialog.reject(); });
    // An end request during the dialog turns an accept into a cancel.
    ok = dialog.exec() == QDialog::Accepted && !platform::ui::ToldToEnd();
  }
  if (!ok) return IDCANCEL;
  // A copy count of 0 is raised to 1.
  printer->setCopyCount(std::max<int>(1, m_pd.nCopies));
  dc_ = std::make_unique<CDC>();
  // The printer moves into the context, which dc_ owns from here on.
  platform::ui::detail::MakePrinterContext(*dc_, std::move(printer));
  return IDOK;
}

// Null until a DoModal has answered IDOK.
HDC CPrintDialog::GetPrinterDC() const { return dc_ != nullptr ? dc_->GetSafeHdc() : nullptr; }
