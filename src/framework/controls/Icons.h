#pragma once
// The framework's icons, each looked up and decoded once per process and then shared: a form
// creates its buttons many times over, and decoding an image is most of what a button costs.
// Internal to the framework.

#include <QIcon>
#include <QStyle>

namespace klv::framework::detail {

[[nodiscard]] QIcon standardIcon(QStyle::StandardPixmap which);
[[nodiscard]] QIcon themeIcon(const char* name);  // null when the theme has none

}  // namespace klv::framework::detail
