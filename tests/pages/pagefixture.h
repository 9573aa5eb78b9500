#pragma once

#include "platform/bundleinfo.h"
#include "support/fakeplatform.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"
#include "platform/settingskeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QTest>

// Fakes in virtual time, a session store on them, and a theme over in-memory defaults (the app's
// theme while the fixture lives).
struct PageFixture
{
    explicit PageFixture(bool dark = true) : theme(&themeDefaults, BundleInfo::forRunningApp().resourcesPath)
    {
        themeDefaults.setValue(SettingsKeys::DarkMode, dark);
        OstrelTheme::registerFonts();
        OstrelTheme::applyAppearance();
    }

    void switchTo(bool dark)
    {
        themeDefaults.setValue(SettingsKeys::DarkMode, dark);
        OstrelTheme::applyAppearance();
    }

    // The JSON body of the last request to path.
    QJsonObject lastBody(const QString &path) const
    {
        return QJsonDocument::fromJson(fake.http.last(path).body).object();
    }

    FakePlatform fake;
    SessionManager session{fake.platform};
    MemoryUserDefaults themeDefaults;
    OstrelTheme theme;
};

// Shows a page and lets its layouts settle (the scroll area lays its column out on its own turn).
inline bool showSettled(QWidget &page)
{
    page.show();
    return QTest::qWaitForWindowExposed(&page);
}

// The colour a label is drawn in.
inline QColor textColorOf(const QWidget *label)
{
    return label->palette().color(QPalette::WindowText);
}

// A JSON answer with extra headers.
inline HttpResponse withHeader(HttpResponse r, const QByteArray &name, const QByteArray &value)
{
    r.headers.append(qMakePair(name, value));
    return r;
}
