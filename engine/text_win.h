#pragma once
// Text as the Windows API takes and gives it: UTF-16, for the Windows sources.

#include <string>
#include <string_view>

namespace tarvex {

// UTF-16 and UTF-8 both ways, an unpaired surrogate kept (see path_text).
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace tarvex
