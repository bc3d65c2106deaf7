#pragma once
#include <QString>

namespace platform::ui::detail {
// Bytes the text takes in GBK, the code page the records keep.
int GbkLength(const QString& text);
// The longest start of the text that fits in that many GBK bytes, cut between characters.
QString CutToGbk(const QString& text, int bytes);
}  // namespace platform::ui::detail
