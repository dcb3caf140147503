/*
 * Holds an operator's value as caption text, corrects typed text by the field's rule and tells
 * listeners about each write. Commit works out the caption, runs the hook and then goes through
 * SetCaption, which notifies in order of subscription. The field owns the listener list and
 * subscriptions refer to it weakly, so either may be destroyed first.
 */
#include "common/valuefield.h"

#include <algorithm>
#include <utility>

#include "common/numbers.h"

namespace tk::common {

// The number decides only whether the text is replaced. With kAdcZero "70000" becomes "65535", but
// "12abc" stays as typed because readers take its leading 12. Text without a number counts as 0,
// so kAdcGain turns it into "0.001".
std::string CommittedCaption(FieldCheck check, std::string_view typed) {
    const double value = LeadingNumber(typed);
    switch (check) {
        case FieldCheck::kNone:
            break;
        case FieldCheck::kManualPower:
            if (value < 0) return "0";
            if (value > 100) return "100";
            // NumberText puts a blank before the value, so "50" is stored as " 50", unlike the
            // fixed texts "0" and "100".
            return NumberText(value);
        case FieldCheck::kAdcZero:
            if (value < 0) return "0";
            if (value > 65535) return "65535";
            break;
        case FieldCheck::kAdcGain:
            if (value <= 0) return "0.001";
            break;
        case FieldCheck::kAdcSamples:
            if (value < 1) return "1";
            break;
        case FieldCheck::kLogSkip:
            if (value <= 0) return "1";
            break;
        case FieldCheck::kNonNegative:
            if (value < 0) return "0";
            break;
        case FieldCheck::kIntegralTime:
            if (value < 0) return "0.001";
            break;
    }
    return std::string(typed);
}

ValueField::Subscription::Subscription(std::weak_ptr<Listeners> listeners, std::size_t id)
    : m_listeners(std::move(listeners)), m_id(id) {}

// Id 0 means no listener. The source is left empty, so its destructor cannot unregister what was
// moved.
ValueField::Subscription::Subscription(Subscription&& other) noexcept
    : m_listeners(std::move(other.m_listeners)), m_id(std::exchange(other.m_id, 0)) {}

ValueField::Subscription& ValueField::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The listener held so far must be unregistered before its id is overwritten, or nothing
        // could remove it later. The self-check keeps a self-move from dropping its own
        // registration.
        Reset();
        m_listeners = std::move(other.m_listeners);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

ValueField::Subscription::~Subscription() { Reset(); }

void ValueField::Subscription::Reset() {
    if (auto listeners = m_listeners.lock()) {
        std::erase_if(listeners->entries,
                      [id = m_id](const auto& entry) { return entry.first == id; });
    }
    m_listeners.reset();
    m_id = 0;
}

bool ValueField::Subscription::Connected() const { return m_id != 0 && !m_listeners.expired(); }

ValueField::ValueField(std::string caption, FieldCheck check)
    : m_caption(std::move(caption)), m_check(check) {}

void ValueField::SetCaption(std::string caption) {
    m_caption = std::move(caption);
    // A listener may subscribe or unsubscribe others while being told: call only those that
    // were registered when the change happened and are still registered when their turn comes.
    const auto listeners = m_listeners;
    std::vector<std::size_t> ids;
    ids.reserve(listeners->entries.size());
    for (const auto& entry : listeners->entries) ids.push_back(entry.first);
    for (const std::size_t id : ids) {
        const auto it = std::find_if(listeners->entries.begin(), listeners->entries.end(),
                                     [id](const auto& entry) { return entry.first == id; });
        if (it == listeners->entries.end()) continue;
        // Called through a copy, because the listener may unsubscribe itself or add others, which
        // can destroy or move the stored function while it runs.
        const Listener listener = it->second;
        // The caption is read afresh for each call: if one listener writes a new caption, those
        // after it receive the newer text.
        listener(m_caption);
    }
}

double ValueField::Value() const { return LeadingNumber(m_caption); }

void ValueField::Commit(std::string_view typed) {
    // The typed text may live in a listener's buffer that the hook or the write replaces.
    std::string caption = CommittedCaption(m_check, typed);
    // The hook still sees the old caption through Caption() and Value().
    if (m_commitHook) m_commitHook();
    SetCaption(std::move(caption));
}

void ValueField::SetCommitHook(std::function<void()> hook) { m_commitHook = std::move(hook); }

// Ids start at 1 and are not reused, so an old id cannot match a later listener. The new listener
// is not told the current caption, and discarding the returned Subscription unregisters it at
// once.
ValueField::Subscription ValueField::Subscribe(Listener listener) {
    const std::size_t id = m_listeners->nextId++;
    m_listeners->entries.emplace_back(id, std::move(listener));
    return Subscription(m_listeners, id);
}

}  // namespace tk::common
