#pragma once

#include <QString>

// The VPN user name and password used by the next dial.
class AtomCredential
{
public:
    AtomCredential() = default;
    static AtomCredential initWithUsername(const QString &username, const QString &password)
    {
        AtomCredential c;
        c.m_username = username;
        c.m_password = password;
        return c;
    }

    QString username() const { return m_username; }
    QString password() const { return m_password; }
    bool isEmpty() const { return m_username.isEmpty() || m_password.isEmpty(); }

private:
    QString m_username;
    QString m_password;
};
