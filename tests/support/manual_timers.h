#pragma once

#include "ui/clipboard.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace veltrin::test {

// A clock for the clipboard's clearing timers that only moves when the test advances it.
class ManualTimers {
public:
    using ms = std::chrono::milliseconds;

    ClearingTimerSource source() {
        return [this](ms delay, std::function<void()> fire) -> std::unique_ptr<ClearingTimer> {
            auto entry = std::make_shared<Entry>(Entry{m_now + delay, std::move(fire)});
            m_entries.push_back(entry);
            return std::make_unique<Handle>(entry);
        };
    }

    ms now() const { return m_now; }
    int pending() const {
        int n = 0;
        for (const auto& e : m_entries)
            n += !e->done;
        return n;
    }

    // Moves the clock on, firing every timer that falls due on the way, in order.
    void advance(ms by) {
        const ms target = m_now + by;
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& e : m_entries)
                if (!e->done && e->due <= target && (!next || e->due < next->due))
                    next = e;
            if (!next)
                break;
            m_now = next->due;
            next->done = true;
            next->fire();
        }
        m_now = target;
    }

private:
    struct Entry {
        ms due;
        std::function<void()> fire;
        bool done = false;
    };
    struct Handle final : ClearingTimer {
        explicit Handle(std::shared_ptr<Entry> e)
            : entry(std::move(e)) {}
        ~Handle() override { entry->done = true; }
        std::shared_ptr<Entry> entry;
    };

    ms m_now{0};
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace veltrin::test
