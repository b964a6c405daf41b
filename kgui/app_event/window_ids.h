#pragma once

// How the mailbox names a window: by the shell's window id, or by the identity of its view's root node.
//
//   post_app_event(ev::Redraw{root_node.id()});      // a NodeIdentity
//   post_app_event(ev::WindowActivity{window_id});   // a WindowId
//
// A node identity is the address of the node's cell, used only as an opaque key: a receiver looks the window
// up by it and never dereferences it.

#include <cstdint>

namespace kgui {

using WindowId = uint64_t;
using NodeIdentity = std::uintptr_t;

}  // namespace kgui
