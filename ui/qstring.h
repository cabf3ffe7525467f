#pragma once
// The engine's text, UTF-8 in standard strings, as Qt's strings.

#include <QString>

#include <string_view>

namespace tarvex::ui {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace tarvex::ui
