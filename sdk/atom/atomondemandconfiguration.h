#pragma once

// Whether the system should bring the tunnel up by itself (on-demand rules) and keep traffic
// inside it while it is down (always-on, the kill switch).
class AtomOnDemandConfiguration
{
public:
    bool onDemandRulesEnabled() const { return m_onDemandRulesEnabled; }
    void setOnDemandRulesEnabled(bool enabled) { m_onDemandRulesEnabled = enabled; }
    bool alwaysOnEnable() const { return m_alwaysOnEnable; }
    void setAlwaysOnEnable(bool enabled) { m_alwaysOnEnable = enabled; }

private:
    bool m_onDemandRulesEnabled = false;
    bool m_alwaysOnEnable = false;
};
