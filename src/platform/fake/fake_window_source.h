#pragma once
#include <mutex>
#include <optional>

#include "platform/window_source.h"

namespace tt {

class FakeWindowSource final : public WindowSource {
public:
    std::expected<FrontWindow, std::string> read_frontmost_window() override {
        std::lock_guard lock(mutex_);
        ++reads_;
        if (failure_) return std::unexpected(*failure_);
        return window_;
    }
    bool screen_recording_granted() override {
        std::lock_guard lock(mutex_);
        return granted_;
    }
    bool request_screen_recording() override {
        std::lock_guard lock(mutex_);
        ++requests_;
        return granted_;
    }

    void set(FrontWindow window) {
        std::lock_guard lock(mutex_);
        window_ = std::move(window);
        failure_.reset();
    }
    void fail(std::string message) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(message);
    }
    void set_granted(bool granted) {
        std::lock_guard lock(mutex_);
        granted_ = granted;
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    FrontWindow window_;
    std::optional<std::string> failure_;
    bool granted_ = true;
    int reads_ = 0;
    int requests_ = 0;
};

}  // namespace tt
