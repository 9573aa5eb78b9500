#pragma once

#include <QObject>
#include <QUrl>

// Desktop hand-offs and system events: open URLs, reveal files, the clipboard, and the
// system-did-wake notification (emitted on the main thread).
class Workspace : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool openUrl(const QUrl &url) = 0;
    virtual void revealFile(const QString &path) = 0;
    virtual void setClipboardText(const QString &text) = 0;

signals:
    void didWake();
};

// QDesktopServices, the FileManager1 service, and logind's PrepareForSleep(false) on the system bus.
class DesktopWorkspace final : public Workspace
{
    Q_OBJECT
public:
    explicit DesktopWorkspace(QObject *parent = nullptr);
    bool openUrl(const QUrl &url) override;
    void revealFile(const QString &path) override;
    void setClipboardText(const QString &text) override;

private slots:
    void onPrepareForSleep(bool sleeping);
};
