#pragma once

#include "platform/globalhotkey.h"

// A shortcut that is held or not on command; counts claims and releases, and presses on demand.
class FakeGlobalHotKey final : public GlobalHotKey
{
    Q_OBJECT
public:
    using GlobalHotKey::GlobalHotKey;

    bool registerHotKey() override
    {
        unregisterHotKey();
        ++registrations;
        m_registered = available;
        return m_registered;
    }
    void unregisterHotKey() override
    {
        if (m_registered)
            ++releases;
        m_registered = false;
    }
    bool isRegistered() const override { return m_registered; }
    void press() { emit pressed(); }

    bool available = true; // false: the combination belongs to another application
    int registrations = 0; // attempts
    int releases = 0;

private:
    bool m_registered = false;
};
