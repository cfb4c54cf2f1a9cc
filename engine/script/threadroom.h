// Room a reader keeps per thread from one call to the next: the outermost call of the reader uses
// the thread's room (whose buffers keep their capacity for the next call); a call made while
// another runs, such as a nested block, uses room of its own, made only then.
#pragma once

#include <optional>

template <class Room>
class ThreadRoom {
 public:
  ThreadRoom() : slot_(slot()) { ++slot_.depth; }
  ~ThreadRoom() { --slot_.depth; }
  ThreadRoom(const ThreadRoom &) = delete;
  ThreadRoom &operator=(const ThreadRoom &) = delete;
  Room &get() {
    if (slot_.depth == 1 && !own_) return slot_.room;
    if (!own_) own_.emplace();
    return *own_;
  }

 private:
  struct Slot {
    int depth = 0;
    Room room;
  };
  static Slot &slot() {
    thread_local Slot s;
    return s;
  }
  Slot &slot_;
  std::optional<Room> own_;
};
