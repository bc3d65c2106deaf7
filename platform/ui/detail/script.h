#pragma once
// The scripted answers of the test hooks, as the modal parts of the layer consult them. Each
// function answers true when a test script is active; the layer then uses the answer instead of
// showing anything.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/win_types.h"

class CMenu;
class CDialog;

namespace platform::ui::detail {

bool ScriptedMode();
// buttons: the texts of the buttons the box would show.
bool ScriptMessageBox(const std::string& text, const std::string& caption, UINT type,
                      std::vector<std::string> buttons, int* answer);
bool ScriptPopupMenu(const CMenu& menu, int x, int y, UINT* chosen);
bool ScriptFileDialog(bool open, const std::string& defaultExt, const std::string& fileName,
                      const std::string& filter, DWORD flags, std::optional<std::string>* answer);
bool ScriptFolderDialog(const std::string& title, std::optional<std::string>* answer);
// ok: the user confirmed; pdfPath: where the printout goes.
bool ScriptPrintDialog(bool* ok, std::string* pdfPath);

// A modal dialog about to run: either a result without showing it, or a driver that runs inside
// the dialog's loop once the dialog is up.
struct ModalScript {
  std::optional<int> result;
  std::function<void(CDialog&)> driver;
};
bool ScriptModal(UINT templateId, const std::string& caption, ModalScript* script);
void NoteModalLeftOpen(UINT templateId);

}  // namespace platform::ui::detail
