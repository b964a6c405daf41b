#pragma once

// Work for the main thread that runs at once when the caller already is the main thread (inside its event
// handling, where waiting for a post would never end), else is posted there as tag 1 (post_app_event.h).
//
//   kgui::run_or_post_on_main([text] { copy_now(text); });                   // no answer wanted
//   auto size = kgui::run_on_main_and_wait([&] { return native->size(); });   // threads that may block

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include "kgui/app_event/post_app_event.h"

namespace kgui {

// Runs `f` at once on the main thread, else posts it there and returns without waiting; dropped unrun when
// the loop has ended.
void run_or_post_on_main(std::move_only_function<void()> f);

// Runs `body` on the main thread and waits for its result: at once on the main thread, else posted while the
// calling thread blocks (so never from an async task). Cancelled when the loop has ended.
template <class F>
typename MainCall<MainCallResult<F>>::Result run_on_main_and_wait(F body) {
  if (!is_main_thread()) return run_on_main_thread(std::move(body))->wait();
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    body();
    return std::monostate{};
  } else {
    return body();
  }
}

}  // namespace kgui
