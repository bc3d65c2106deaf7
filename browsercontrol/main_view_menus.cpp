/*
 * Sets the enabled, grayed and checked states of pop-up menu items from what a tree item or a
 * screen slot holds. Each Apply*Rules function enables or grays only the command IDs it names, so
 * any item it skips keeps the state an earlier call gave it. The Build*Menu functions first cut a
 * popup back to its first two items. They then insert one numbered item per visible screen, with
 * flags taken from that screen's ScreenFacts.
 */
#include "browsercontrol/main_view_menus.h"

#include <cstdio>
#include <initializer_list>

#include "browsercontrol/vantor_resources.h"
#include "platform/ui/resources.h"

namespace vantor {
namespace {

// Enabled when on, grayed when off; every ID in the list gets the same state, addressed by command
// rather than by position.
void Enable(CMenu& menu, std::initializer_list<UINT> ids, bool on) {
  for (UINT id : ids) menu.EnableMenuItem(id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// Values compared against ScreenFacts::play; in the rules below, any value that is neither of
// these two is handled as playing.
constexpr int kPaused = 1;
constexpr int kPlaying = 2;
constexpr int kStopped = 0;

// Drops everything after the separator at position 1.
void DropScreenItems(CMenu& popup) {
  while (popup.GetMenuItemCount() > 2) popup.DeleteMenu(2, MF_BYPOSITION);
}

// The loaded IDS_SCREEN string, a space, then the 1-based number padded to two digits: screen 0
// gives "<text> 01" and screen 11 gives "<text> 12".
std::string ScreenText(int screen) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %02d", LoadString(IDS_SCREEN).c_str(), screen + 1);
  return text;
}

// Never more items than screens supplied: split 3 with 16 screens gives 9, and split 4 with 8
// screens gives 8.
int VisibleScreens(int split, std::size_t screens) {
  const int n = split * split;
  return n < static_cast<int>(screens) ? n : static_cast<int>(screens);
}

}  // namespace

// Any non-zero `playing` takes the second branch. The replay item is grayed only there and is left
// as it was when nothing is shown.
void ApplyTreeMenuRules(CMenu& popup, int playing) {
  Enable(popup, {ID_TREE_REMOTE_FILES}, true);
  if (playing == 0) {
    Enable(popup, {ID_TREE_PLAY}, true);
    Enable(popup, {ID_TREE_STOP, ID_TREE_RECORD_START, ID_TREE_RECORD_STOP}, false);
  } else {
    Enable(popup, {ID_TREE_STOP}, true);
    Enable(popup, {ID_TREE_PLAY, ID_TREE_REPLAY}, false);
  }
}

void ApplyTreeFileMenuRules(CMenu& popup, int playing) {
  Enable(popup, {ID_FILE_DELETE}, true);
  if (playing == 0) {
    Enable(popup, {ID_FILE_PLAY}, true);
    Enable(popup, {ID_FILE_STOP, ID_FILE_RECORD_START, ID_FILE_RECORD_STOP, ID_FILE_PAUSE}, false);
  } else {
    // A tree item holding 2 is paused, so play is offered and pause grayed; 1 gives the reverse.
    const bool paused = playing == 2;
    Enable(popup, {ID_FILE_PLAY}, paused);
    Enable(popup, {ID_FILE_PAUSE}, !paused);
    Enable(popup, {ID_FILE_REPLAY}, false);
    Enable(popup, {ID_FILE_STOP}, true);
  }
}

void ApplyScreenMenuRules(CMenu& popup, const ScreenFacts& screen) {
  // A slot that is idle, or whose object is missing, allows only going full screen.
  if (!screen.Busy()) {
    Enable(popup, {ID_SCREEN_PLAY, ID_SCREEN_STOP, ID_SCREEN_RECORD_START, ID_SCREEN_RECORD_STOP,
                   ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT, ID_SCREEN_PAUSE},
           false);
    Enable(popup, {ID_SCREEN_FULLSCREEN}, true);
    return;
  }
  switch (screen.state) {
    // Live screen: the record items are not touched here, so they keep their earlier state.
    case 1:
      Enable(popup, {ID_SCREEN_STOP, ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT}, true);
      Enable(popup, {ID_SCREEN_PLAY, ID_SCREEN_PAUSE}, false);
      break;
    case 2: {
      const bool paused = screen.play == kPaused;
      Enable(popup, {ID_SCREEN_PLAY}, paused);
      Enable(popup, {ID_SCREEN_PAUSE}, !paused);
      Enable(popup, {ID_SCREEN_STOP, ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT}, true);
      break;
    }
    // Reached for state 3 and for any other non-zero state; recording is grayed, and play, pause
    // and stop follow the play state.
    default:
      if (screen.play == kPaused) {
        Enable(popup, {ID_SCREEN_PLAY, ID_SCREEN_STOP}, true);
        Enable(popup, {ID_SCREEN_PAUSE}, false);
      } else if (screen.play == kStopped) {
        Enable(popup, {ID_SCREEN_PAUSE, ID_SCREEN_PLAY, ID_SCREEN_STOP}, false);
      } else {
        Enable(popup, {ID_SCREEN_PAUSE, ID_SCREEN_STOP}, true);
        Enable(popup, {ID_SCREEN_PLAY}, false);
      }
      Enable(popup, {ID_SCREEN_RECORD_START, ID_SCREEN_RECORD_STOP}, false);
      Enable(popup, {ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT}, true);
      break;
  }
}

void ApplyFullScreenMenuRules(CMenu& popup, const ScreenFacts& screen) {
  if (!screen.Busy()) {
    Enable(popup, {ID_FULLSCREEN_PLAY, ID_FULLSCREEN_STOP, ID_FULLSCREEN_RECORD_START, ID_FULLSCREEN_RECORD_STOP, ID_FULLSCREEN_PRINT,
                   ID_FULLSCREEN_SNAPSHOT, ID_FULLSCREEN_PAUSE},
           false);
    Enable(popup, {ID_FULLSCREEN_EXIT}, true);
    return;
  }
  switch (screen.state) {
    case 1:
    case 2:
      // Exactly one of start and stop recording is enabled, following the slot's recording flag.
      Enable(popup, {ID_FULLSCREEN_RECORD_START}, !screen.recording);
      Enable(popup, {ID_FULLSCREEN_RECORD_STOP}, screen.recording);
      Enable(popup, {ID_FULLSCREEN_STOP, ID_FULLSCREEN_PRINT, ID_FULLSCREEN_SNAPSHOT}, true);
      if (screen.state == 1) {
        Enable(popup, {ID_FULLSCREEN_PLAY, ID_FULLSCREEN_PAUSE}, false);
      } else {
        const bool paused = screen.play == kPaused;
        Enable(popup, {ID_FULLSCREEN_PLAY}, paused);
        Enable(popup, {ID_FULLSCREEN_PAUSE}, !paused);
      }
      break;
    default:
      if (screen.play == kPaused) {
        Enable(popup, {ID_FULLSCREEN_PAUSE}, false);
        Enable(popup, {ID_FULLSCREEN_PLAY, ID_FULLSCREEN_STOP}, true);
      } else if (screen.play == kStopped) {
        Enable(popup, {ID_FULLSCREEN_PLAY, ID_FULLSCREEN_PAUSE, ID_FULLSCREEN_STOP}, false);
      } else {
        Enable(popup, {ID_FULLSCREEN_PLAY}, false);
        Enable(popup, {ID_FULLSCREEN_STOP, ID_FULLSCREEN_PAUSE}, true);
      }
      Enable(popup, {ID_FULLSCREEN_RECORD_START, ID_FULLSCREEN_RECORD_STOP}, false);
      Enable(popup, {ID_FULLSCREEN_SNAPSHOT, ID_FULLSCREEN_PRINT}, true);
      break;
  }
}

// Each screen's item gets command ID ID_RECORD_SCREEN_FIRST + i at position i + 2, after the two
// kept items. A grayed item is never checked, even if the slot's recording flag is set.
void BuildRecordMenu(CMenu& popup, int split, std::span<const ScreenFacts> screens) {
  DropScreenItems(popup);
  const int visible = VisibleScreens(split, screens.size());
  for (int i = 0; i < visible; ++i) {
    const ScreenFacts& s = screens[static_cast<std::size_t>(i)];
    UINT flags = MF_BYPOSITION | MF_STRING;
    if (!s.Records()) {
      flags |= MF_GRAYED;
    } else if (s.recording) {
      flags |= MF_CHECKED;
    }
    popup.InsertMenu(static_cast<UINT>(i + 2), flags, ID_RECORD_SCREEN_FIRST + static_cast<UINT>(i),
                     ScreenText(i).c_str());
  }
}

void BuildListenMenu(CMenu& popup, int split, std::span<const ScreenFacts> screens, int listened) {
  DropScreenItems(popup);
  const int visible = VisibleScreens(split, screens.size());
  for (int i = 0; i < visible; ++i) {
    UINT flags = MF_BYPOSITION | MF_STRING;
    if (!screens[static_cast<std::size_t>(i)].Busy()) flags |= MF_GRAYED;
    if (i == listened) flags |= MF_CHECKED;
    popup.InsertMenu(static_cast<UINT>(i + 2), flags, ID_LISTEN_SCREEN_FIRST + static_cast<UINT>(i),
                     ScreenText(i).c_str());
  }
  // A negative `listened` checks mute. An index that matches no inserted item checks no screen and
  // still leaves mute unchecked.
  popup.CheckMenuItem(ID_LISTEN_MUTE, MF_BYCOMMAND | (listened < 0 ? MF_CHECKED : MF_UNCHECKED));
}

}  // namespace vantor
