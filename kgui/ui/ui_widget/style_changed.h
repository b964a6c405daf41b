#pragma once

namespace kgui {

// A message without payload broadcast to a subtree whose enclosing style changed (a button's text colour):
// text widgets read their style from the context again.
struct StyleChanged {};

}  // namespace kgui
