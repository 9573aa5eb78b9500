#pragma once

#include <QString>

// What the SDK knows about a running tunnel. The app only passes it on.
class AtomConnectionDetails
{
public:
    QString serverIp() const { return m_serverIp; }
    void setServerIp(const QString &ip) { m_serverIp = ip; }
    QString serverName() const { return m_serverName; }
    void setServerName(const QString &name) { m_serverName = name; }
    QString protocol() const { return m_protocol; }
    void setProtocol(const QString &protocol) { m_protocol = protocol; }

    bool operator==(const AtomConnectionDetails &other) const = default;

private:
    QString m_serverIp;
    QString m_serverName;
    QString m_protocol;
};
