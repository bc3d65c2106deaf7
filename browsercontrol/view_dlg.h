#pragma once
// The View dialog: the screen status page (what each of the 25 screens shows), the server list
// page (the connected recorders with their camera counts) and the recording search page; the
// server details dialog opens from the server list. Run it modally:
//   CViewDlg view(main_view);
//   view.DoModal();
// The screens' status comes from the main view unless another source is given.

#include <functional>
#include <memory>
#include <string>

#include "browsercontrol/file_search_page_dlg.h"
#include "browsercontrol/small_dialogs.h"
#include "platform/ui/controls.h"
#include "browsercontrol/sort_list_ctrl.h"
#include "platform/ui/tree_ctrl.h"

namespace vantor {

class CMainViewDlg;

// What one screen shows, as the main view knows it.
struct ScreenStatus {
  int state = 0;  // 0 idle, 1 live, 2 recording on the recorder, 3 local file
  int channel = 0;                 // live: the camera number
  std::string camera;              // live: the client's camera text
  std::string server;              // live and recorder file: the server's name
  std::string server_address;      // live and recorder file: the server's address, dotted
  std::string file_path;           // 2 and 3: the file's path
  int link_state = 0;              // 0 no client, 1 no video, 2 connection lost, 3 fine
  bool recording = false;
  std::string record_folder;       // while recording
};
using ScreenStatusSource = std::function<ScreenStatus(int screen)>;
inline constexpr int kScreenCount = 25;

// The status of the main view's screens, read from its slots and tree on the window thread.
ScreenStatusSource MainViewScreenStatus(CMainViewDlg& view);

// The live screens of a server (by dotted address) and how many of them record.
void CountServerScreens(const ScreenStatusSource& screens, const std::string& address, int* playing,
                        int* recording);

class CScreenPageDlg : public CQuietDialog {
 public:
  explicit CScreenPageDlg(ScreenStatusSource screens);
  void Refresh();
  CSortListCtrl& List() { return list_; }

 protected:
  BOOL OnInitDialog() override;

 private:
  ScreenStatusSource screens_;
  CSortListCtrl list_;
};

class CServerDetailsDlg : public CQuietDialog {
 public:
  CServerDetailsDlg(CMainViewDlg& view, ScreenStatusSource screens, CWnd* parent = nullptr);
  void SetServer(CTreeCtrl* tree, HTREEITEM server);
  CSortListCtrl& List() { return list_; }

 protected:
  BOOL OnInitDialog() override;

 private:
  CMainViewDlg& view_;
  ScreenStatusSource screens_;
  CTreeCtrl* tree_ = nullptr;
  HTREEITEM server_ = nullptr;
  CSortListCtrl list_;
};

class CServerPageDlg : public CQuietDialog {
 public:
  CServerPageDlg(CMainViewDlg& view, ScreenStatusSource screens);
  void Refresh();
  CSortListCtrl& List() { return list_; }

 protected:
  BOOL OnInitDialog() override;

 private:
  void ShowDetails();

  CMainViewDlg& view_;
  ScreenStatusSource screens_;
  CSortListCtrl list_;
};

class CViewDlg : public CQuietDialog {
 public:
  explicit CViewDlg(CMainViewDlg& view, ScreenStatusSource screens = {});
  ~CViewDlg() override;

  // Shows page 0 (screens), 1 (servers) or 2 (search), as choosing its tab does.
  void ShowPage(int page);
  CScreenPageDlg& ScreenPage() { return *screen_page_; }
  CServerPageDlg& ServerPage() { return *server_page_; }
  CFileSearchPageDlg& SearchPage() { return *search_page_; }

 protected:
  BOOL OnInitDialog() override;

 private:
  ScreenStatusSource screens_;
  CTabCtrl tab_;
  std::unique_ptr<CScreenPageDlg> screen_page_;
  std::unique_ptr<CServerPageDlg> server_page_;
  std::unique_ptr<CFileSearchPageDlg> search_page_;
};

}  // namespace vantor
