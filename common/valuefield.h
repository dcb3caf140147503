#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tk::common {

// The rule a value field applies to the operator's text when Enter confirms an edit.
enum class FieldCheck {
    kNone,          // manual setpoint, relay thresholds: the text as typed
    kManualPower,   // below 0 "0", above 100 "100", else NumberText of the leading number
    kAdcZero,       // below 0 "0", above 65535 "65535", else as typed
    kAdcGain,       // 0 or below "0.001", else as typed
    kAdcSamples,    // below 1 "1", else as typed
    kLogSkip,       // 0 or below "1", else as typed
    kNonNegative,   // Kp, Td and their gain-schedule factors: below 0 "0", else as typed
    kIntegralTime,  // Ti and its gain-schedule factor: below 0 "0.001" (0 passes), else as typed
};

// The caption an editor writes into its field on Enter: the check compares the leading number of
// the typed text (0 when there is none) and either replaces the text or keeps it as typed.
std::string CommittedCaption(FieldCheck check, std::string_view typed);

// One operator value held as the caption the operator sees; readers take its leading number.
class ValueField {
    struct Listeners;

public:
    using Listener = std::function<void(const std::string& caption)>;

    // Keeps a listener registered until it is destroyed or reset. It may outlive its field: it
    // then simply reports Connected() == false.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

        // Unregisters the listener now.
        void Reset();
        // True while the field it listens to still exists.
        bool Connected() const;

    private:
        friend class ValueField;
        Subscription(std::weak_ptr<Listeners> listeners, std::size_t id);
        std::weak_ptr<Listeners> m_listeners;
        std::size_t m_id = 0;
    };

    explicit ValueField(std::string caption, FieldCheck check = FieldCheck::kNone);
    ValueField(const ValueField&) = delete;
    ValueField& operator=(const ValueField&) = delete;

    const std::string& Caption() const { return m_caption; }
    // Writes the caption directly (settings loader, gain scheduling, zero calibration) and tells
    // every listener.
    void SetCaption(std::string caption);

    // The value in use: the leading number of the caption, 0 when it holds none.
    double Value() const;

    FieldCheck Check() const { return m_check; }

    // Enter in the field's editor: runs the commit hook, then writes CommittedCaption(typed).
    void Commit(std::string_view typed);

    // Called on every commit before the new caption is written (the manual setpoint raises
    // SetpointChanged here). Replaces any earlier hook; an empty function removes it.
    void SetCommitHook(std::function<void()> hook);

    // Calls the listener after every caption change, including writes of an equal caption.
    [[nodiscard]] Subscription Subscribe(Listener listener);

private:
    struct Listeners {
        std::size_t nextId = 1;
        std::vector<std::pair<std::size_t, Listener>> entries;
    };

    std::string m_caption;
    FieldCheck m_check;
    std::function<void()> m_commitHook;
    std::shared_ptr<Listeners> m_listeners = std::make_shared<Listeners>();
};

}  // namespace tk::common
