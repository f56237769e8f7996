// DeviceWorker: the shape every device job of the program shares. A worker
// thread takes the device lock for the whole of its work, then hands its end
// to a termination handler on the main loop (or on the worker when there is
// no loop). The object keeps itself alive until that handler has run, so an
// owner may drop it right after Start().
//
// Thread contract: the owner sets the job up and sets the handler before
// Start(); after Start() the object belongs to its worker until the handler
// runs, and results are read only in the handler. Deliver queues a call to
// the main loop without waiting for it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/main_loop.h"
#include "device/device_lock.h"

namespace tarvo {

// Self is the derived job; it provides `void WorkUnderLock()`.
template <typename Self>
class DeviceWorker : public std::enable_shared_from_this<Self> {
 public:
  using TerminationHandler = std::function<void(Self&)>;

  ~DeviceWorker() {
    if (!worker_.joinable()) return;
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();  // the last reference went with the handler on the worker itself
    } else {
      worker_.join();
    }
  }

  void SetTerminationHandler(TerminationHandler handler) { on_terminate_ = std::move(handler); }
  void Start() {
    if (main_loop_ != nullptr) main_loop_->WorkerStarted();
    worker_ = std::thread([self = this->shared_from_this()] { self->RunWorker(); });
  }
  // Waits for the worker to end (tests and shutdown).
  void Wait() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }

 protected:
  explicit DeviceWorker(MainLoop* main_loop) : main_loop_(main_loop) {}

  // Runs fn on the main loop when there is one (queued, in order), else here.
  void Deliver(std::function<void()> fn) {
    if (main_loop_ != nullptr) {
      main_loop_->PostToMain(std::move(fn));
    } else {
      fn();
    }
  }

  MainLoop* main_loop_;

 private:
  void RunWorker() {
    {
      std::lock_guard device_lock(TheDeviceLock());
      static_cast<Self*>(this)->WorkUnderLock();
    }
    if (on_terminate_) {
      auto self = this->shared_from_this();
      Deliver([self] { self->on_terminate_(*self); });
    }
    if (main_loop_ != nullptr) main_loop_->WorkerEnded();
  }

  TerminationHandler on_terminate_;
  std::thread worker_;
};

}  // namespace tarvo
