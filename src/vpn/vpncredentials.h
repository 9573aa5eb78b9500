#pragma once

#include <QString>

// The VPN user name and password pair used for dialling.
class VPNCredentials
{
public:
    VPNCredentials() = default;
    static VPNCredentials initWithUsername(const QString &username, const QString &password)
    {
        VPNCredentials c;
        c.m_username = username;
        c.m_password = password;
        return c;
    }

    QString username() const { return m_username; }
    QString password() const { return m_password; }
    bool isComplete() const { return !m_username.isEmpty() && !m_password.isEmpty(); }

private:
    QString m_username;
    QString m_password;
};
