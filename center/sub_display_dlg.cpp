#include "center/sub_display_dlg.h"

#include "engine/device/device.h"
#include "engine/render/video_render.h"
#include "platform/ui/messages.h"

namespace center {

namespace proto = engine::protocol;

int SubDisplaySplit(int online) {
  if (online <= 4) return 2;
  if (online <= 9) return 3;
  if (online <= 16) return 4;
  if (online <= 25) return 5;
  return 6;
}

LiveViewContext CSubDisplayDlg::WithRole(LiveViewContext context) {
  PaneViewRole role;
  role.dialog = res::kSubDisplayDialog;
  role.video_area = res::kSubVideoArea;
  role.menu = PaneMenuCommands{res::kSubPaneMenu, res::kCmdSubSnapshot, res::kCmdSubRecord,
                               res::kCmdSubFullScreen, res::kCmdSubListen};
  role.p2p = false;
  role.network_addresses_only = true;
  role.stream_choice_command = false;
  // Stopped rolling leaves the channels where it took them.
  role.restore_home_panes = false;
  role.double_click_refusal = RollingRefusal::kCommaMessage;
  role.record_refusal = RollingRefusal::kCommaMessage;
  context.role = role;
  return context;
}

CSubDisplayDlg::CSubDisplayDlg(CWnd* parent, LiveViewContext context)
    : CBriefModelDlg(parent, WithRole(std::move(context))) {
  MapCommand(res::kCmdSubReturn, [this] { OnReturn(); });
}

CSubDisplayDlg::~CSubDisplayDlg() {
  // Closed here while this class's handlers still exist: its openings end before the streams.
  if (m_hWnd != nullptr) DestroyWindow();
  StopOpening();
}

void CSubDisplayDlg::OnDestroy() {
  StopOpening();
  CBriefModelDlg::OnDestroy();
}

void CSubDisplayDlg::StopOpening() {
  if (openers_) openers_->StopAndJoin();
}

bool CSubDisplayDlg::FollowsRecorder() const {
  // Read at every use: the software page may change it while the view is open.
  return context().settings != nullptr && context().settings->associate_dvr;
}

int CSubDisplayDlg::ShowDevice(std::shared_ptr<engine::CDevice> session,
                               const proto::DeviceRecord& record, const RECT& rect,
                               bool full_screen, engine::CLogFile* log) {
  if (returning_ || session_ || !session) return 0;
  AppSettings* settings = context().settings;
  if (settings != nullptr) settings->listened_pane = kept_listened_;
  if (context().audio != nullptr) context().audio->listened_pane = kept_listened_;
  const proto::ChannelTable table = session->GetChannelTable();
  const int rows = std::min<int>(table.count, static_cast<int>(table.rows.size()));
  std::vector<std::pair<int, int>> online;  // channel index, pane
  for (int row = 0; row < rows; ++row) {
    const proto::ChannelEntry& entry = table.rows[static_cast<std::size_t>(row)];
    if (entry.online == 0) continue;
    online.emplace_back(entry.index, static_cast<int>(online.size()));
  }
  SetSplitCount(SubDisplaySplit(static_cast<int>(online.size())));
  SetPosition(rect, full_screen, log);
  if (Renderer() == nullptr) return 0;
  if (AdoptSession(session, record) < 0) {
    DropRenderer();
    return 0;
  }
  session_ = std::move(session);
  record_ = record;
  told_pane_ = -1;
  ShowWindow(SW_SHOW);
  openers_ = std::make_unique<WorkerSet>();
  // The pane of each channel is its place among the online rows, opened or not, so a channel
  // that fails leaves a gap rather than moving the others.
  openers_->Start([this, online, record] {
    for (const auto& [index, pane] : online) {
      if (openers_->Stopping()) return;
      // An opened channel is told by the opening itself; a failed one here.
      const bool opened = OpenChannelInPane(record, index, pane) != 0;
      platform::ui::CallOnGuiThread([this, pane = pane, index = index, opened, &record]() -> LRESULT {
        if (quitting() || returning_) return 0;
        if (!opened && context().on_channel_opened) {
          context().on_channel_opened(KeyOf(record), index + 1, false);
        }
        const AppSettings* s = context().settings;
        if (opened && s != nullptr && s->listened_pane.load() == pane) ResumeTalkBack();
        return 0;
      });
    }
  });
  return 1;
}

void CSubDisplayDlg::OnEnlargementChanged(int pane, bool enlarged) {
  if (!FollowsRecorder()) return;
  TellRecorder(enlarged ? kRecorderEnlarged : kRecorderGrid, pane);
  told_pane_ = enlarged ? pane : -1;
}

void CSubDisplayDlg::TellRecorder(int argument, int pane) {
  if (!session_) return;
  // In turn with the recorder's other commands; back to the grid completes an enlargement.
  commands().Queue(session_, {.send = [argument, pane](engine::CDevice& recorder) {
                                return recorder.SendCommand210(argument, pane);
                              },
                              .pair = DeviceCommands::Pair::kRecorderOutput,
                              .completes = argument == kRecorderGrid});
}

void CSubDisplayDlg::OnReturn() {
  if (IsRolling()) {
    MessageBox(kRollingCommaText, "");
    return;
  }
  if (returning_ || !session_) return;
  if (single_pane() && told_pane_ >= 0 && FollowsRecorder()) {
    TellRecorder(kRecorderGrid, told_pane_);
  }
  told_pane_ = -1;
  LeaveSinglePane();
  if (context().settings != nullptr) kept_listened_ = context().settings->listened_pane.load();
  StopTalkBack();
  returning_ = true;
  // Off the window thread: the openings still under way are joined, then every channel is
  // stopped; only then does the session go back.
  workers().Start([this] {
    StopOpening();
    Taken taken;
    platform::ui::CallOnGuiThread([&]() -> LRESULT {
      if (!quitting()) taken = TakeAll();
      return 0;
    });
    Finish(std::move(taken));
    platform::ui::CallOnGuiThread([this]() -> LRESULT {
      if (quitting()) return 0;
      DropRenderer();
      ShowWindow(SW_HIDE);
      returning_ = false;
      const std::shared_ptr<engine::CDevice> session = std::move(session_);
      session_.reset();
      CWnd* parent = parent_window();
      if (parent != nullptr && parent->m_hWnd != nullptr) {
        ::SendMessage(parent->m_hWnd, WM_VIEW_BACK_TO_SPLIT, 0,
                      reinterpret_cast<LPARAM>(session.get()));
      }
      return 0;
    });
  });
}

}  // namespace center
