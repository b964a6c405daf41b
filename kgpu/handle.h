#pragma once

#include <memory>

namespace kgpu {

// The base of every GPU object handle: a shared reference to the object. Copies are cheap and share
// the object; the object goes when the last handle and the last in-flight submission using it are
// done. A default-constructed handle is empty and converts to false.
template <class Impl>
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  explicit operator bool() const { return impl_ != nullptr; }
  bool operator==(const Handle&) const = default;

  // For kgpu's own code.
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 protected:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kgpu
