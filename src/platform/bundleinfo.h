#pragma once

#include <QHash>
#include <QString>

// The running app bundle: "<name>.app/Contents/{Info.plist, MacOS/<exe>, Resources/}".
// Outside a bundle (tests, tools) the build settings and the source tree's resources stand in.
struct BundleInfo
{
    QString identifier;
    QString shortVersion; // CFBundleShortVersionString; empty when missing
    QString buildVersion; // CFBundleVersion
    QString bundlePath;   // the .app folder; empty outside a bundle
    QString resourcesPath;
    QString executablePath;

    // Reads the bundle around the running executable.
    static BundleInfo forRunningApp();
    // Reads the bundle at bundlePath (an ".app" folder); identifier empty when there is no Info.plist.
    static BundleInfo read(const QString &bundlePath);
    // Parses the string values of an Info.plist's top-level dictionary.
    static QHash<QString, QString> parseInfoPlist(const QByteArray &xml);
    // Path of a resource file, e.g. resource("world50m", "bin").
    QString resource(const QString &name, const QString &type = QString()) const;
};
