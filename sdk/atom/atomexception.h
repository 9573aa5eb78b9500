#pragma once

#include <QString>

#include <exception>
#include <string>

// Raised by the few SDK calls that refuse their arguments or their timing
// (a city that belongs to no country, the shared manager used before it was configured).
class AtomException : public std::exception
{
public:
    AtomException(const QString &name, const QString &reason)
        : m_name(name), m_reason(reason), m_what((name + QStringLiteral(": ") + reason).toStdString())
    {
    }

    QString name() const { return m_name; }
    QString reason() const { return m_reason; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_name;
    QString m_reason;
    std::string m_what;
};
