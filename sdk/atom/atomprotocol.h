#pragma once

#include <QString>

// A tunnel protocol the servers offer: a short code ("IKEV", "UDP") and a display name.
class AtomProtocol
{
public:
    AtomProtocol() = default;
    AtomProtocol(const QString &protocol, const QString &name) : m_protocol(protocol), m_name(name) {}

    QString protocol() const { return m_protocol; }
    void setProtocol(const QString &protocol) { m_protocol = protocol; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    bool operator==(const AtomProtocol &other) const = default;

private:
    QString m_protocol;
    QString m_name;
};
