#pragma once
// CFileSearchPageDlg: the View dialog's page that finds one camera's recordings over a range of
// days, among the control's own .dvf files or on the recorder, lists them and plays the one the
// user checks on a free screen of the main view. The recorder is asked on a worker whose outcome
// is posted here; the page ignores Enter and Escape.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browsercontrol/recording_search.h"
#include "platform/ui/controls.h"
#include "browsercontrol/small_dialogs.h"
#include "browsercontrol/sort_list_ctrl.h"

namespace vantor {

class CMainViewDlg;

class CFileSearchPageDlg : public CQuietDialog {
 public:
  // The search types, in the order of combo 1079.
  enum Type { kTypeLocal = 0, kTypeRecorder = 1 };

  explicit CFileSearchPageDlg(CMainViewDlg& view);
  ~CFileSearchPageDlg() override;

  // Creates the page as a child of `parent` (the View dialog's tab control).
  BOOL Create(CWnd* parent);
  // What showing the page does: loads the servers of the chosen type unless they are loaded.
  void Refresh() { LoadType(); }

  // The rows of the result list, in list order.
  const std::vector<SearchResult>& Results() const { return results_; }
  CSortListCtrl& List() { return list_; }
  // True while the recorder is being asked.
  bool Searching() const { return search_ != nullptr; }

 protected:
  BOOL OnInitDialog() override;
  void OnDestroy() override;

 private:
  void LoadType();
  void LoadCameras();
  void Query();
  void StartRecorderSearch(const std::string& server, int camera, const std::vector<std::string>& days);
  void OnRecorderOutcome(std::uint64_t id, CRecorderSearch::Outcome outcome);
  void StopSearch();
  void Fill();
  void Play();
  int Prompt(unsigned text, unsigned caption);
  std::string ComboText(CComboBox& combo) const;

  CMainViewDlg& view_;
  CComboBox type_;
  CComboBox server_;
  CComboBox camera_;
  CDateTimeCtrl start_;
  CDateTimeCtrl end_;
  CSortListCtrl list_;
  int loaded_type_ = -1;
  std::vector<SearchResult> results_;
  // What the results were asked for: the type, server and camera columns show it.
  int result_type_ = kTypeLocal;
  std::string result_server_;
  std::string result_camera_;

  std::unique_ptr<CRecorderSearch> search_;
  std::uint64_t search_id_ = 0;  // the search whose outcome is awaited
};

}  // namespace vantor
