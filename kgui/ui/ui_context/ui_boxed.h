#pragma once

// UiBoxed: a context closure, called on a context store before a container visits its child so that the
// child's subtree sees the values it provides.
//
//   UiBoxed bold([](UiContextMeta& meta) { meta.push_bold_text(); });
//   bold(ctx.meta);
//
// Closures with no or small captures are stored without allocation. A closure may run on any thread that owns
// the store it is given, so it must capture only what can be shared.

#include <functional>
#include <string>
#include <string_view>

#include "kgui/ui/ui_widget/type_id.h"

namespace kgui {

class UiContextMeta;

class UiBoxed {
 public:
  template <class F>
  explicit UiBoxed(F f)
      : fn_(std::move(f)),
        type_name_(detail::type_name<F>()),
        target_([](const Fn& fn) -> const void* { return fn.template target<F>(); }) {}

  void operator()(UiContextMeta& meta) const { fn_(meta); }

  // "UiBoxed { v: <callable type>(<address>) }"
  std::string debug_text() const;

 private:
  using Fn = std::function<void(UiContextMeta&)>;
  Fn fn_;
  std::string_view type_name_;  // the signature text holding the callable's type name
  const void* (*target_)(const Fn&);
};

}  // namespace kgui
