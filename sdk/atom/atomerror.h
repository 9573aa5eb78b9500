#pragma once

#include <QMetaType>
#include <QString>

// An error value: where it comes from, a number, and a sentence for people.
class AtomError
{
public:
    // The SDK's own codes (domain AtomErrorDomain).
    enum Code
    {
        NetworkError = 1001,       // the server inventory or session service could not be reached
        InvalidResponse = 1002,    // an answer that could not be read
        InvalidCredentials = 1101, // VPN user name or password rejected
        UnknownLocation = 1102,    // no servers for that country or city
        ConnectionRefused = 1103,  // the server refused the tunnel
        ConnectionInterrupted = 1104,
        AlreadyConnected = 1105,
        ExtensionFailed = 1201,
    };

    AtomError() = default;
    AtomError(const QString &domain, int code, const QString &description)
        : m_domain(domain), m_code(code), m_description(description)
    {
    }

    QString domain() const { return m_domain; }
    int code() const { return m_code; }
    QString description() const { return m_description; }
    bool isNull() const { return m_domain.isEmpty() && m_code == 0; }

    bool operator==(const AtomError &other) const = default;

private:
    QString m_domain;
    int m_code = 0;
    QString m_description;
};

inline constexpr char AtomErrorDomain[] = "AtomSDK";

Q_DECLARE_METATYPE(AtomError)
