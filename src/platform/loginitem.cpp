#include "platform/loginitem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
QString configHome()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    const QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!base.isEmpty() && QDir::isAbsolutePath(base))
        return base;
    return QDir::homePath() + QLatin1String("/.config");
}
} // namespace

LoginItem::LoginItem(QString bundleIdentifier, QString executablePath)
    : m_identifier(std::move(bundleIdentifier)), m_executable(std::move(executablePath))
{
}

bool LoginItem::isAvailable() const
{
    return !m_identifier.isEmpty() && !m_identifier.contains(QLatin1Char('/')) &&
           m_identifier != QLatin1String(".") && m_identifier != QLatin1String("..");
}

QString LoginItem::entryPath() const
{
    return configHome() + QLatin1String("/autostart/") + m_identifier + QLatin1String(".desktop");
}

bool LoginItem::isEnabled() const
{
    return isAvailable() && QFileInfo(entryPath()).isFile();
}

QString LoginItem::quotedExec(const QString &executablePath)
{
    if (executablePath.isEmpty() || executablePath.contains(QLatin1Char('\n')) ||
        executablePath.contains(QLatin1Char('\r')))
        return QString();
    // Quoting of the Exec key: inside double quotes, ", `, $ and \ take a backslash. The key's
    // value is a string as well, so every backslash is then doubled once more; a literal % is
    // written %% so it is not read as a field code.
    QString quoted;
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray LoginItem::entryText(const QString &executablePath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Ostrel VPN\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quotedExec(executablePath))
        .toUtf8();
}

bool LoginItem::setEnabled(bool enabled)
{
    if (!isAvailable())
        return false;
    const QString path = entryPath();
    if (!enabled)
        return !QFileInfo::exists(path) || QFile::remove(path);
    if (quotedExec(m_executable).isEmpty())
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    const QByteArray text = entryText(m_executable);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}
