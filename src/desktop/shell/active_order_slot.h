// The active order behind a mutex: empty until the first activation, replaced by every later
// one and never emptied.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "ops/engine/active_order.h"

namespace kev::desktop::shell {

class ActiveOrderSlot {
  public:
    std::optional<ops::ActiveOrder> get() const {
        std::lock_guard lock(mu_);
        return order_;
    }
    void set(ops::ActiveOrder order) {
        std::lock_guard lock(mu_);
        order_ = std::move(order);
    }

  private:
    mutable std::mutex mu_;
    std::optional<ops::ActiveOrder> order_;
};

using SharedOrderSlot = std::shared_ptr<ActiveOrderSlot>;

}  // namespace kev::desktop::shell
