#pragma once
// The window's widgets, found as a test tool finds them: by object name.

#include <QWidget>

#include <stdexcept>
#include <string>

namespace tarvex::testing {

// The widget of `window` called `name`; a test that asks for one the window lacks fails.
template <typename T = QWidget>
T* find_widget(const QWidget& window, const char* name) {
    if (T* found = window.findChild<T*>(QLatin1String(name))) return found;
    throw std::logic_error(std::string("the window has no widget named ") + name);
}

}  // namespace tarvex::testing
