#pragma once
// The rules that enable the items of the main view's pop-up menus, and the screen items of the
// record and listen menus, as functions of what the screens hold. The menus are loaded once and
// kept: an item keeps the state a rule gave it until another rule changes it.

#include <span>

#include "platform/ui/menu.h"

namespace vantor {

// What the menus need to know of one screen slot.
struct ScreenFacts {
  int state = 0;        // 0 idle, 1 live, 2 a recorder's file, 3 a local file
  bool object = false;  // the slot's client or player exists
  int play = 0;         // the object's play state (1 paused, 2 playing, 0 and 5 not playing)
  bool recording = false;

  // A screen whose object is missing counts as idle: no command may reach it.
  bool Busy() const { return state != 0 && object; }
  bool Records() const { return Busy() && (state == 1 || state == 2); }
};

// `playing` is the tree item's field: 0 not shown, 1 playing, 2 paused.
void ApplyTreeMenuRules(CMenu& popup, int playing);
void ApplyTreeFileMenuRules(CMenu& popup, int playing);
void ApplyScreenMenuRules(CMenu& popup, const ScreenFacts& screen);
void ApplyFullScreenMenuRules(CMenu& popup, const ScreenFacts& screen);

// Both drop the items after the menu's separator and add "屏幕 NN" for each visible screen
// (split n: n x n of them). Record: checked while its client records, grayed unless live or a
// recorder's file. Listen: grayed when idle, the listened screen checked, 静音 checked when
// nobody listens.
void BuildRecordMenu(CMenu& popup, int split, std::span<const ScreenFacts> screens);
void BuildListenMenu(CMenu& popup, int split, std::span<const ScreenFacts> screens, int listened);

}  // namespace vantor
