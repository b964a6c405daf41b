#pragma once

// TypeId and AnyRef: the 128-bit type identity by which widgets, child lists, messages and context values
// are downcast.
//
//   AnyRef any = widget.as_any();
//   if (auto* button = any.downcast<Button>()) button->set_disabled(true);
//
// The identity is a compile-time constant per type (two FNV-1a hashes of the type's spelled name), stable
// across runs and builds of the same source. AnyRef borrows: it is valid while the object it names lives.

#include <cstdint>
#include <string_view>

namespace kgui {

struct TypeId {
  uint64_t hi = 0;
  uint64_t lo = 0;
  friend constexpr bool operator==(TypeId, TypeId) = default;
};

namespace detail {
constexpr uint64_t fnv1a64(std::string_view text, uint64_t seed) {
  uint64_t h = seed;
  for (char c : text) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}
template <class T>
constexpr std::string_view type_name() {
  return __PRETTY_FUNCTION__;
}
}  // namespace detail

template <class T>
constexpr TypeId type_id_of() {
  constexpr std::string_view name = detail::type_name<T>();
  return TypeId{detail::fnv1a64(name, 0xcbf29ce484222325ull), detail::fnv1a64(name, 0x84222325cbf29ce4ull)};
}

// A borrowed, type-identified pointer.
struct AnyRef {
  TypeId type;
  void* ptr = nullptr;

  template <class T>
  static AnyRef of(T& value) {
    return AnyRef{type_id_of<T>(), const_cast<void*>(static_cast<const void*>(&value))};
  }
  template <class T>
  bool is() const {
    return type == type_id_of<T>();
  }
  // The value as a T, or null when it is of another type.
  template <class T>
  T* downcast() const {
    return is<T>() ? static_cast<T*>(ptr) : nullptr;
  }
};

}  // namespace kgui
