#pragma once

#include <utility>
#include <variant>

#include "klib/task/future.h"
#include "klib/task/poll.h"

namespace klib {

// The output of `select`: index 0 when the first future won, 1 when the second did.
template <class A, class B>
using Either = std::variant<Stored<A>, Stored<B>>;

// Completes with the output of whichever of two futures completes first; the other is dropped at once,
// which cancels it. Each poll polls the first future before the second, so when both are ready the first
// wins. A future passed as an lvalue is borrowed (it must outlive the select and is not dropped).
template <class A, class B>
class [[nodiscard]] Select {
  using FA = std::remove_reference_t<A>;
  using FB = std::remove_reference_t<B>;

 public:
  using Output = Either<PollOutput<FA>, PollOutput<FB>>;

  Select(A&& a, B&& b) : a_(std::forward<A>(a)), b_(std::forward<B>(b)) {}

  Poll<Output> poll(const Waker& w) {
    if (auto p = a_.get().poll(w); p.is_ready()) return finish<0>(p);
    if (auto p = b_.get().poll(w); p.is_ready()) return finish<1>(p);
    return pending;
  }

 private:
  template <size_t I, class P>
  Output finish(P& p) {
    a_.drop();
    b_.drop();
    if constexpr (std::is_void_v<typename P::value_type>) {
      return Output(std::in_place_index<I>);
    } else {
      return Output(std::in_place_index<I>, p.take());
    }
  }

  detail::Held<A> a_;
  detail::Held<B> b_;
};

template <class A, class B>
requires Pollable<std::remove_reference_t<A>> && Pollable<std::remove_reference_t<B>> Select<A, B> select(A&& a,
                                                                                                          B&& b) {
  return Select<A, B>(std::forward<A>(a), std::forward<B>(b));
}

}  // namespace klib
