#pragma once
// Count of the secure profile store's jobs that run on their own (backfills,
// pack-only producers, clones, late cleanups), so an orderly end (and a test)
// can wait until none is left. UI thread only.
#include <memory>

namespace quorvex {

class ProfileBackgroundJobs {
 public:
  class Ticket {
   public:
    Ticket() = default;
    explicit Ticket(std::shared_ptr<int> count) : count_(std::move(count)) { ++*count_; }
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        done();
        count_ = std::move(other.count_);
      }
      return *this;
    }
    ~Ticket() { done(); }
    void done() {
      if (count_) --*count_;
      count_.reset();
    }

   private:
    std::shared_ptr<int> count_;
  };

  Ticket begin() { return Ticket(count_); }
  int pending() const { return *count_; }

 private:
  std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

}  // namespace quorvex
