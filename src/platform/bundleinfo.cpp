#include "platform/bundleinfo.h"

#include "ostrel_buildsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

QHash<QString, QString> BundleInfo::parseInfoPlist(const QByteArray &xml)
{
    QHash<QString, QString> values;
    QXmlStreamReader r(xml);
    int depth = 0;
    QString key;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const auto name = r.name();
            if (name == QLatin1String("dict")) {
                ++depth;
            } else if (depth == 1 && name == QLatin1String("key")) {
                key = r.readElementText();
            } else if (depth == 1 && name == QLatin1String("string") && !key.isEmpty()) {
                values.insert(key, r.readElementText());
                key.clear();
            } else if (depth == 1) {
                key.clear();
            }
        } else if (r.isEndElement() && r.name() == QLatin1String("dict")) {
            --depth;
        }
    }
    return values;
}

BundleInfo BundleInfo::read(const QString &bundlePath)
{
    BundleInfo info;
    info.bundlePath = QDir::cleanPath(bundlePath);
    QFile plist(info.bundlePath + QLatin1String("/Contents/Info.plist"));
    if (plist.open(QIODevice::ReadOnly)) {
        const auto values = parseInfoPlist(plist.readAll());
        info.identifier = values.value(QStringLiteral("CFBundleIdentifier"));
        info.shortVersion = values.value(QStringLiteral("CFBundleShortVersionString"));
        info.buildVersion = values.value(QStringLiteral("CFBundleVersion"));
        const QString exe = values.value(QStringLiteral("CFBundleExecutable"));
        if (!exe.isEmpty())
            info.executablePath = info.bundlePath + QLatin1String("/Contents/MacOS/") + exe;
    }
    info.resourcesPath = info.bundlePath + QLatin1String("/Contents/Resources");
    return info;
}

BundleInfo BundleInfo::forRunningApp()
{
    const QString exeDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    const QDir macos(exeDir);
    if (!exeDir.isEmpty() && macos.dirName() == QLatin1String("MacOS")) {
        const QString contents = QFileInfo(exeDir).dir().absolutePath();
        if (QFileInfo::exists(contents + QLatin1String("/Info.plist"))) {
            BundleInfo info = read(QFileInfo(contents).dir().absolutePath());
            if (info.executablePath.isEmpty())
                info.executablePath = QCoreApplication::applicationFilePath();
            return info;
        }
    }
    BundleInfo info;
    info.identifier = QString::fromUtf8(BuildSettings::AppBundleIdentifier);
    info.shortVersion = QString::fromUtf8(BuildSettings::AppVersion);
    info.buildVersion = info.shortVersion;
    info.resourcesPath = QString::fromUtf8(BuildSettings::SourceResourcesDir);
    if (QCoreApplication::instance())
        info.executablePath = QCoreApplication::applicationFilePath();
    return info;
}

QString BundleInfo::resource(const QString &name, const QString &type) const
{
    return resourcesPath + QLatin1Char('/') + name + (type.isEmpty() ? QString() : QLatin1Char('.') + type);
}
