// Room a reader keeps per thread from one call to the next: the outermost call of the reader uses
// the thread's room (whose buffers keep their capacity for the next call); a call made while
// another runs, such as a nested block, uses room of its own.
#pragma once

template <class Room>
class ThreadRoom {
 public:
  ThreadRoom() : depth_(slot().depth) { ++depth_; }
  ~ThreadRoom() { --depth_; }
  ThreadRoom(const ThreadRoom &) = delete;
  ThreadRoom &operator=(const ThreadRoom &) = delete;
  Room &get() { return depth_ == 1 ? slot().room : own_; }

 private:
  struct Slot {
    int depth = 0;
    Room room;
  };
  static Slot &slot() {
    thread_local Slot s;
    return s;
  }
  int &depth_;
  Room own_;
};
