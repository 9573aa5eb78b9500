#pragma once

#include <QString>

// The app as a login item: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop (default ~/.config). The entry's
// presence is the registration; nothing else records it. Main thread; file work only.
class LoginItem
{
public:
    LoginItem(QString bundleIdentifier, QString executablePath);
    virtual ~LoginItem() = default;

    // False when the identifier cannot name an entry file (the row is then left out).
    virtual bool isAvailable() const;
    // The entry exists.
    virtual bool isEnabled() const;
    // Writes or removes the entry. False when that failed; the state is then what it was.
    virtual bool setEnabled(bool enabled);

    QString entryPath() const;
    // The entry's text: an application started with the executable, quoted for the Exec key.
    static QByteArray entryText(const QString &executablePath);
    // The executable as one Exec argument; empty when it cannot be written there (a line break).
    static QString quotedExec(const QString &executablePath);

private:
    QString m_identifier;
    QString m_executable;
};
