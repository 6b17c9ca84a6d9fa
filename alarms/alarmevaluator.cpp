/*
 * Turns each completed cycle into alarm transitions. When the cycle's module layout differs from
 * the last one, evaluate first rebinds every rule's tracks; it then runs each rule as a limit or
 * stale check, and finally clears module emergencies whose module has delivered a reading. Each
 * rule keeps one track per selected module, holding its state, hold count, last value and limit;
 * emergencies keep one track per address. Tracks change only through raise, clear and
 * acknowledgeTrack, and each change appends one transition to the caller's list. setRules keeps
 * the tracks of any rule equal to an old one and drops the rest.
 */
#include "alarmevaluator.h"

#include "alarmrulesfile.h"
#include "measurement.h"

#include <cmath>

namespace {

constexpr int ChannelX = 0;
constexpr int ChannelY = 1;
constexpr int ChannelZ = 2;
// Mask of the three field channels; a B rule needs all of them in a cycle.
constexpr quint8 FieldChannels = (1 << ChannelX) | (1 << ChannelY) | (1 << ChannelZ);
constexpr quint8 TemperatureBit = 1 << Measurement::TemperatureChannel;

// The channels a quantity needs in a cycle to be judged.
quint8 neededChannels(AlarmRule::Quantity quantity)
{
    switch (quantity) {
    case AlarmRule::Quantity::X:
        return 1 << ChannelX;
    case AlarmRule::Quantity::Y:
        return 1 << ChannelY;
    case AlarmRule::Quantity::Z:
        return 1 << ChannelZ;
    case AlarmRule::Quantity::B:
        return FieldChannels;
    case AlarmRule::Quantity::T:
        return TemperatureBit;
    case AlarmRule::Quantity::Stale:
        // Stale rules check whether anything arrived, not a particular channel, so they need no
        // channel bit.
        return 0;
    }
    return 0;
}

} // namespace

AlarmEvaluator::AlarmEvaluator(int programFullScaleGauss)
    : m_programFullScaleGauss(programFullScaleGauss)
{
}

void AlarmEvaluator::setRules(const QVector<AlarmRule> &rules, qint64 nowMs, Transitions *out)
{
    std::vector<RuleState> next;
    next.reserve(std::size_t(rules.size()));
    for (const AlarmRule &rule : rules) {
        // An old rule is matched at most once because it is erased after its tracks are taken; two
        // identical new rules therefore take two identical old ones, or else the second gets a
        // fresh binding.
        auto kept = std::find_if(m_rules.begin(), m_rules.end(),
                                 [&rule](const RuleState &old) { return old.rule == rule; });
        if (kept != m_rules.end()) {
            next.push_back(std::move(*kept));
            m_rules.erase(kept);
        } else {
            next.push_back({rule, {}});
            // A new rule gets tracks for the current layout, all starting Gone.
            bind(&next.back());
        }
    }
    // What remains in m_rules are the rules that were changed or removed; each of their live
    // tracks is set Gone and reported as Dropped at nowMs.
    for (RuleState &old : m_rules) {
        for (Track &track : old.tracks) {
            if (track.state == State::Gone)
                continue;
            track.state = State::Gone;
            out->append(
                transition(old.rule.name, &old.rule, track, AlarmTransition::Kind::Dropped, nowMs));
        }
    }
    m_rules = std::move(next);
    // m_ruleList keeps the caller's order and content for rules().
    m_ruleList = rules;
}

// The layout counts as changed when the module count differs or any position holds another address
// or string, so a module that only moved position also triggers a rebind.
bool AlarmEvaluator::layoutChanged(const CompletedCycle &cycle) const
{
    if (std::size_t(cycle.modules.size()) != m_addresses.size())
        return true;
    for (std::size_t i = 0; i < m_addresses.size(); ++i) {
        const ModuleReading &module = cycle.modules.at(int(i));
        if (module.address != m_addresses[i] || module.string != m_strings[i])
            return true;
    }
    return false;
}

void AlarmEvaluator::takeLayout(const CompletedCycle &cycle)
{
    m_addresses.clear();
    m_strings.clear();
    m_indexOfAddress.clear();
    for (int i = 0; i < cycle.modules.size(); ++i) {
        m_addresses.push_back(cycle.modules.at(i).address);
        m_strings.push_back(cycle.modules.at(i).string);
        m_indexOfAddress.insert(cycle.modules.at(i).address, i);
    }
    // Rebinding every rule points each track's index at the module's new position.
    for (RuleState &state : m_rules)
        bind(&state);
    // Emergency tracks are looked up again; one whose module left gets index -1, and no cycle
    // clears it until the module is back in the layout.
    for (auto &[address, track] : m_emergencies) {
        track.index = m_indexOfAddress.value(address, -1);
        if (track.index >= 0)
            track.string = m_strings[std::size_t(track.index)];
    }
}

// Tracks for the rule's modules of the present layout, each keeping what it held for its
// address; an alarm of a module that left the layout stays until it is acknowledged.
void AlarmEvaluator::bind(RuleState *state) const
{
    std::vector<Track> tracks;
    for (std::size_t i = 0; i < m_addresses.size(); ++i) {
        if (!state->rule.selects(m_addresses[i], m_strings[i]))
            continue;
        Track track;
        // Copying the old track carries state, hold count and value over for an address that is
        // still present; otherwise the track starts Gone with nothing held.
        for (const Track &old : state->tracks) {
            if (old.address == m_addresses[i])
                track = old;
        }
        track.index = int(i);
        track.address = m_addresses[i];
        track.string = m_strings[i];
        tracks.push_back(track);
    }
    // Live tracks of modules no longer in the layout are appended with index -1, which every
    // evaluation loop skips; Gone ones are discarded.
    for (const Track &old : state->tracks) {
        if (old.state != State::Gone && !m_indexOfAddress.contains(old.address)) {
            tracks.push_back(old);
            tracks.back().index = -1;
        }
    }
    state->tracks = std::move(tracks);
}

void AlarmEvaluator::evaluate(const CompletedCycle &cycle, Transitions *out)
{
    if (layoutChanged(cycle))
        takeLayout(cycle);
    // Magnitudes are computed at most once per cycle, and only when a B rule is reached, just
    // before its first use.
    bool magnitudes = false;
    for (RuleState &state : m_rules) {
        if (state.rule.quantity == AlarmRule::Quantity::Stale) {
            evaluateStale(&state, cycle, out);
            continue;
        }
        if (state.rule.quantity == AlarmRule::Quantity::B && !magnitudes) {
            computeMagnitudes(cycle);
            magnitudes = true;
        }
        evaluateLimits(&state, cycle, out);
    }
    // Emergencies are checked after the rules, against the same cycle.
    evaluateEmergencies(cycle, out);
}

void AlarmEvaluator::computeMagnitudes(const CompletedCycle &cycle)
{
    m_magnitudes.resize(std::size_t(cycle.modules.size()));
    for (int i = 0; i < cycle.modules.size(); ++i) {
        const auto &values = cycle.modules.at(i).values;
        const double x = values[ChannelX];
        const double y = values[ChannelY];
        const double z = values[ChannelZ];
        // Example: raw readings 3, 4 and 0 give 5. Magnitudes stay in raw units; the rule's scale
        // is applied later in evaluateLimits.
        m_magnitudes[std::size_t(i)] = std::sqrt(x * x + y * y + z * z);
    }
}

double AlarmEvaluator::scaleOf(const AlarmRule &rule, const CompletedCycle &cycle) const
{
    switch (rule.unit) {
    case AlarmRule::Unit::Raw:
        return 1.0;
    case AlarmRule::Unit::Celsius:
        return Measurement::DegreesPerTemperatureUnit;
    // Gauss uses the rule's own full scale, else the cycle's, else the program's, and divides it
    // by MaxValue to turn a raw count into Gauss. If all three are 0 the result is 0, which
    // evaluateLimits takes as "cannot be judged".
    case AlarmRule::Unit::Gauss: {
        int fullScale = rule.fullScaleGauss;
        if (fullScale == 0)
            fullScale = cycle.fullScaleGauss != 0 ? cycle.fullScaleGauss : m_programFullScaleGauss;
        return double(fullScale) / Measurement::MaxValue;
    }
    }
    return 1.0;
}

void AlarmEvaluator::evaluateLimits(RuleState *state, const CompletedCycle &cycle, Transitions *out)
{
    const AlarmRule &rule = state->rule;
    const double scale = scaleOf(rule, cycle);
    // A Gauss rule while nothing gives a full scale cannot be judged.
    if (scale == 0)
        return;
    const quint8 needed = neededChannels(rule.quantity);
    // X, Y and Z map to channels 0 to 2 through their enum values; T reads the temperature
    // channel.
    const int channel = rule.quantity == AlarmRule::Quantity::T ? Measurement::TemperatureChannel
                                                                : int(rule.quantity);
    const bool magnitude = rule.quantity == AlarmRule::Quantity::B;
    // A delay of 0 acts like 1: the alarm rises on the first cycle beyond the limit.
    const int delay = std::max(rule.delay, 1);
    const ModuleReading *modules = cycle.modules.constData();
    for (Track &track : state->tracks) {
        if (track.index < 0)
            continue;
        const ModuleReading &module = modules[track.index];
        // A module missing a needed channel is skipped without touching its hold count, so a gap
        // neither advances nor resets the delay.
        if ((module.received & needed) != needed)
            continue;
        const double value = scale
                             * (magnitude ? m_magnitudes[std::size_t(track.index)]
                                          : double(module.values[std::size_t(channel)]));
        track.value = value;
        // While active, only the clearing side is checked, against the limit stored at the raise.
        // Example: with high 100 and hysteresis 5, a value of 96 keeps the alarm and 95 clears it;
        // with low 10 and hysteresis 2 it clears at 12.
        if (track.state == State::Active || track.state == State::ActiveAcknowledged) {
            const bool inside = track.above ? value <= track.limit - rule.hysteresis
                                            : value >= track.limit + rule.hysteresis;
            if (inside)
                clear(rule.name, &rule, &track, cycle.timeMs, out);
            continue;
        }
        const bool high = rule.high && value > *rule.high;
        const bool low = rule.low && value < *rule.low;
        // Any cycle back inside the limits resets the count, so the delay needs consecutive cycles
        // outside.
        if (!high && !low) {
            track.held = 0;
            continue;
        }
        // Example: delay 3 raises on the third consecutive cycle outside; raise then sets held
        // back to 0.
        if (++track.held < delay)
            continue;
        // The side crossed is recorded for the clear test; if both limits were crossed, high wins.
        track.above = high;
        track.limit = high ? *rule.high : *rule.low;
        raise(rule.name, &rule, &track, cycle.timeMs, out);
    }
}

void AlarmEvaluator::evaluateStale(RuleState *state, const CompletedCycle &cycle, Transitions *out)
{
    const AlarmRule &rule = state->rule;
    for (Track &track : state->tracks) {
        if (track.index < 0)
            continue;
        // Any received channel counts as a reading.
        const bool reported = cycle.modules.at(track.index).received != 0;
        const bool active = track.state == State::Active
                            || track.state == State::ActiveAcknowledged;
        if (reported) {
            track.held = 0;
            if (active)
                clear(rule.name, &rule, &track, cycle.timeMs, out);
            continue;
        }
        // held keeps counting while the alarm is active, but it is reported only at the raise.
        // Example: cycles 3 raises on the third cycle without a reading, with value 3 and limit 3.
        ++track.held;
        if (!active && track.held >= rule.cycles) {
            track.value = track.held;
            track.limit = rule.cycles;
            raise(rule.name, &rule, &track, cycle.timeMs, out);
        }
    }
}

void AlarmEvaluator::evaluateEmergencies(const CompletedCycle &cycle, Transitions *out)
{
    const QString name = QLatin1String(AlarmRulesFile::EmergencyRuleName);
    for (auto &[address, track] : m_emergencies) {
        const bool active = track.state == State::Active
                            || track.state == State::ActiveAcknowledged;
        // An emergency clears in the first cycle in which its module delivered anything; one whose
        // module is out of the layout is left as it is.
        if (active && track.index >= 0 && cycle.modules.at(track.index).received != 0)
            clear(name, nullptr, &track, cycle.timeMs, out);
    }
}

void AlarmEvaluator::takeEmergency(int address, int code, qint64 timeMs, Transitions *out)
{
    // operator[] creates a Gone track for an address seen for the first time.
    Track &track = m_emergencies[address];
    track.address = address;
    track.index = m_indexOfAddress.value(address, -1);
    if (track.index >= 0)
        track.string = m_strings[std::size_t(track.index)];
    // The emergency code is stored as the limit; a repeated emergency while active only updates it
    // and reports nothing.
    track.limit = code;
    if (track.state == State::Active || track.state == State::ActiveAcknowledged)
        return;
    raise(QLatin1String(AlarmRulesFile::EmergencyRuleName), nullptr, &track, timeMs, out);
}

void AlarmEvaluator::acknowledge(const QString &rule, int address, qint64 nowMs, Transitions *out)
{
    // The emergency name routes to the emergency tracks; any other name acknowledges that
    // address's track in each rule with that name.
    if (rule == QLatin1String(AlarmRulesFile::EmergencyRuleName)) {
        auto found = m_emergencies.find(address);
        if (found != m_emergencies.end())
            acknowledgeTrack(rule, nullptr, &found->second, nowMs, out);
        return;
    }
    for (RuleState &state : m_rules) {
        if (state.rule.name != rule)
            continue;
        for (Track &track : state.tracks) {
            if (track.address == address)
                acknowledgeTrack(rule, &state.rule, &track, nowMs, out);
        }
    }
}

void AlarmEvaluator::acknowledgeAll(qint64 nowMs, Transitions *out)
{
    // acknowledgeTrack skips tracks that are Gone or already active and acknowledged, so only real
    // changes are reported.
    for (RuleState &state : m_rules) {
        for (Track &track : state.tracks)
            acknowledgeTrack(state.rule.name, &state.rule, &track, nowMs, out);
    }
    const QString name = QLatin1String(AlarmRulesFile::EmergencyRuleName);
    for (auto &entry : m_emergencies)
        acknowledgeTrack(name, nullptr, &entry.second, nowMs, out);
}

AlarmEvaluator::Transitions AlarmEvaluator::alarms() const
{
    Transitions list;
    // Each live track is reported as a Raised transition stamped with its sinceMs but carrying the
    // track's current state.
    for (const RuleState &state : m_rules) {
        for (const Track &track : state.tracks) {
            if (track.state != State::Gone)
                list.append(transition(state.rule.name, &state.rule, track,
                                       AlarmTransition::Kind::Raised, track.sinceMs));
        }
    }
    const QString name = QLatin1String(AlarmRulesFile::EmergencyRuleName);
    for (const auto &entry : m_emergencies) {
        if (entry.second.state != State::Gone)
            list.append(transition(name, nullptr, entry.second, AlarmTransition::Kind::Raised,
                                   entry.second.sinceMs));
    }
    return list;
}

// rule: null for an emergency alarm.
AlarmTransition AlarmEvaluator::transition(const QString &name, const AlarmRule *rule,
                                           const Track &track, AlarmTransition::Kind kind,
                                           qint64 timeMs) const
{
    AlarmTransition t;
    t.kind = kind;
    t.state = track.state;
    t.rule = name;
    t.module = track.address;
    t.string = track.string;
    t.value = track.value;
    t.limit = track.limit;
    t.above = track.above;
    t.sinceMs = track.sinceMs;
    t.timeMs = timeMs;
    // Stale rules carry no unit; emergencies are reported as major, with the rule name as quantity
    // and no unit.
    if (rule) {
        t.severity = QLatin1String(AlarmRule::severityName(rule->severity));
        t.quantity = QLatin1String(AlarmRule::quantityName(rule->quantity));
        if (rule->quantity != AlarmRule::Quantity::Stale)
            t.unit = QLatin1String(AlarmRule::unitName(rule->unit));
    } else {
        t.severity = QLatin1String(AlarmRule::severityName(AlarmRule::Severity::Major));
        t.quantity = name;
    }
    return t;
}

void AlarmEvaluator::raise(const QString &name, const AlarmRule *rule, Track *track, qint64 timeMs,
                           Transitions *out) const
{
    // sinceMs lets alarms() report when the alarm rose; held is zeroed so that a later return
    // outside starts a new count.
    track->state = State::Active;
    track->held = 0;
    track->sinceMs = timeMs;
    out->append(transition(name, rule, *track, AlarmTransition::Kind::Raised, timeMs));
}

void AlarmEvaluator::clear(const QString &name, const AlarmRule *rule, Track *track, qint64 timeMs,
                           Transitions *out) const
{
    // A cleared alarm that was already acknowledged is finished; otherwise it waits for
    // acknowledgement as ClearedUnacknowledged.
    track->state = track->state == State::ActiveAcknowledged ? State::Gone
                                                             : State::ClearedUnacknowledged;
    track->held = 0;
    out->append(transition(name, rule, *track, AlarmTransition::Kind::Cleared, timeMs));
}

void AlarmEvaluator::acknowledgeTrack(const QString &name, const AlarmRule *rule, Track *track,
                                      qint64 nowMs, Transitions *out) const
{
    // Active becomes ActiveAcknowledged and ClearedUnacknowledged becomes Gone; any other state is
    // left as it is and emits nothing.
    if (track->state == State::Active)
        track->state = State::ActiveAcknowledged;
    else if (track->state == State::ClearedUnacknowledged)
        track->state = State::Gone;
    else
        return;
    out->append(transition(name, rule, *track, AlarmTransition::Kind::Acknowledged, nowMs));
}
