#pragma once

// TaskEvent<E>: an in-process event channel. Any thread emits values of type E; every registered listener
// is called with each of them.
//
//   klib::TaskEvent<int> changed;                     // copies share the channel
//   klib::TaskEventCbHandle h = changed.add_listener([](const int& v) { ... });
//   changed.emit(3);                                  // any thread
//   // dropping `h` unregisters the listener
//
// One thread delivers at a time. `emit` never calls listeners re-entrantly and never waits for another
// thread's listeners: an event emitted while a delivery runs (from any thread, or from inside a listener) is
// queued and delivered by the delivering thread after the current event, in order, and its `emit` returns
// at once. Every listener sees event n before any listener sees event n + 1. Listeners are called in no
// particular order, with no lock held, so they may emit, add listeners and drop handles; whatever a listener
// returns is ignored. An event emitted while nobody listens is dropped.
//
// A listener added during a delivery gets the events after the current one. A handle dropped during a
// delivery stops its listener from being called for any later event; a call already under way on the
// delivering thread runs to its end, so state a listener uses must not be freed by the handle's owner
// while another thread may deliver (capture it by shared ownership).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "klib/sync/locks/tiny_lock.h"
#include "klib/utils/map_utils/fx_hash.h"

namespace klib {

// The identity of one listener: its address is the listener's key in the table.
struct TaskEventCbId {
  // Set when the handle was dropped while a delivery had the table out.
  std::atomic<bool> unregistered{false};
};

namespace detail {
class TaskEventCore {
 public:
  virtual ~TaskEventCore() = default;
  virtual void remove_listener(const std::shared_ptr<TaskEventCbId>& id) = 0;
};
}  // namespace detail

// A listener's registration; dropping it unregisters the listener. Move-only; an empty handle (default or
// moved from) does nothing.
class [[nodiscard]] TaskEventCbHandle {
 public:
  TaskEventCbHandle() = default;
  TaskEventCbHandle(TaskEventCbHandle&&) noexcept = default;
  TaskEventCbHandle& operator=(TaskEventCbHandle&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::move(other.id_);
      inner_ = std::move(other.inner_);
    }
    return *this;
  }
  ~TaskEventCbHandle() { reset(); }

  // Unregisters now; the handle is empty afterwards.
  void reset() {
    if (inner_) inner_->remove_listener(id_);
    id_.reset();
    inner_.reset();
  }

 private:
  template <class E>
  friend class TaskEvent;
  TaskEventCbHandle(std::shared_ptr<TaskEventCbId> id, std::shared_ptr<detail::TaskEventCore> inner)
      : id_(std::move(id)), inner_(std::move(inner)) {}

  std::shared_ptr<TaskEventCbId> id_;
  std::shared_ptr<detail::TaskEventCore> inner_;
};

template <class E = std::monostate>
class TaskEvent {
  using Listener = std::move_only_function<void(const E&)>;

  // Events in order. For an event type without data only their number is kept.
  class EventQueue {
   public:
    void push(E e) {
      if constexpr (kCounted) {
        ++count_;
      } else {
        events_.push_back(std::move(e));
      }
    }
    bool empty() const {
      if constexpr (kCounted) {
        return count_ == 0;
      } else {
        return events_.empty();
      }
    }
    E pop() {
      if constexpr (kCounted) {
        --count_;
        return E{};
      } else {
        E e = std::move(events_.front());
        events_.pop_front();
        return e;
      }
    }
    // Moves every event of `other`, in order, to the back of this queue.
    void append(EventQueue& other) {
      if constexpr (kCounted) {
        count_ += std::exchange(other.count_, 0);
      } else {
        for (E& e : other.events_) events_.push_back(std::move(e));
        other.events_.clear();
      }
    }

   private:
    static constexpr bool kCounted = std::is_empty_v<E> && std::is_default_constructible_v<E>;
    std::deque<E> events_;
    uint64_t count_ = 0;
  };

  struct Entry {
    std::shared_ptr<TaskEventCbId> id;
    Listener call;
  };
  struct KeyHash {
    size_t operator()(const TaskEventCbId* key) const { return FxHash64{}(reinterpret_cast<uintptr_t>(key)); }
  };
  using Table = std::unordered_map<const TaskEventCbId*, Entry, KeyHash>;

  struct Listeners {
    Table table;
    // Keys whose handles were dropped while a delivery had the table out.
    std::vector<const TaskEventCbId*> unregistered;
  };
  struct Pending {
    EventQueue events;
    bool dispatching = false;
  };

  class Record final : public detail::TaskEventCore {
   public:
    // Lock order: `pending` before `listeners`.
    TinyLock<Pending> pending;
    TinyLock<Listeners> listeners;

    void remove_listener(const std::shared_ptr<TaskEventCbId>& id) override {
      std::optional<Entry> removed;
      auto g = listeners.lock();
      if (auto node = g->table.extract(id.get())) {
        removed.emplace(std::move(node.mapped()));
      } else {
        // The delivering thread has the table; it drops the listener when it puts the table back.
        id->unregistered.store(true, std::memory_order_release);
        g->unregistered.push_back(id.get());
      }
      g.unlock();
    }

    // Runs on one thread at a time, from the moment an emitter found no delivery running until `pending`
    // is found empty.
    void deliver(E first) {
      EventQueue local;
      std::optional<E> current(std::move(first));
      for (;;) {
        Table out;
        std::swap(out, listeners.lock()->table);
        for (auto& [key, entry] : out) {
          if (!entry.id->unregistered.load(std::memory_order_acquire)) entry.call(*current);
        }
        std::vector<Entry> dropped;
        {
          auto g = listeners.lock();
          out.merge(g->table);  // the listeners added meanwhile
          for (const TaskEventCbId* key : g->unregistered) {
            if (auto node = out.extract(key)) dropped.push_back(std::move(node.mapped()));
          }
          g->unregistered.clear();
          std::swap(out, g->table);
        }
        dropped.clear();
        current.reset();

        if (local.empty()) {
          auto p = pending.lock();
          if (p->events.empty()) {
            p->dispatching = false;
            return;
          }
          local.append(p->events);
        }
        current.emplace(local.pop());
      }
    }
  };

 public:
  TaskEvent() : rec_(std::make_shared<Record>()) {}

  // Registers `listener`, called with `const E&` (or with nothing, for an event without data) for every
  // event delivered from now on, as long as the returned handle lives.
  template <class F>
  TaskEventCbHandle add_listener(F listener) {
    Listener call;
    if constexpr (std::is_invocable_v<F&, const E&>) {
      call = std::move(listener);
    } else {
      static_assert(std::is_same_v<E, std::monostate> && std::is_invocable_v<F&>,
                    "a listener takes the event by const reference");
      call = [f = std::move(listener)](const E&) mutable { f(); };
    }
    auto id = std::make_shared<TaskEventCbId>();
    auto g = rec_->listeners.lock();
    g->table.emplace(id.get(), Entry{id, std::move(call)});
    return TaskEventCbHandle(std::move(id), rec_);
  }

  // Delivers `value` to every listener on this thread, then the events emitted meanwhile; or, while another
  // delivery runs, queues it for that delivery and returns.
  void emit(E value) {
    auto p = rec_->pending.lock();
    if (p->dispatching) {
      p->events.push(std::move(value));
      return;
    }
    {
      auto g = rec_->listeners.lock();
      if (g->table.empty()) {
        g.unlock();
        p.unlock();
        return;  // nobody listens: the event is dropped
      }
    }
    p->dispatching = true;
    p.unlock();
    std::shared_ptr<Record> keep = rec_;  // a listener may drop the last other handle on the channel
    keep->deliver(std::move(value));
  }
  void emit() requires std::is_same_v<E, std::monostate> { emit(std::monostate{}); }

  // Listeners registered now (those out for a delivery are not counted), for tests and debugging.
  size_t listener_count() const { return rec_->listeners.lock()->table.size(); }

 private:
  std::shared_ptr<Record> rec_;
};

}  // namespace klib
