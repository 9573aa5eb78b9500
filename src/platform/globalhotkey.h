#pragma once

#include <QObject>

#include <memory>

// The system-wide shortcut Control+Shift+C (shown to the user as ⌃⇧C), active even while another
// application has the keyboard focus. Main thread only.
class GlobalHotKey : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Claims the shortcut, first releasing an earlier claim of this object. Answers whether the
    // shortcut is held now: false when the session offers no way to claim it or another
    // application owns the combination. Never reports anything to the user.
    virtual bool registerHotKey() = 0;
    // Releases the shortcut; does nothing when it is not held.
    virtual void unregisterHotKey() = 0;
    virtual bool isRegistered() const = 0;

signals:
    // Emitted on the main thread for each press while the shortcut is held.
    void pressed();
};

// Passive key grabs on the X11 root windows through Qt's own xcb connection, so the presses arrive
// through a native event filter on the main thread. The combination is grabbed with and without
// Caps Lock and Num Lock, so those locks do not disable it. On a session without X11 (Wayland,
// offscreen) registration quietly fails.
class X11GlobalHotKey final : public GlobalHotKey
{
    Q_OBJECT
public:
    explicit X11GlobalHotKey(QObject *parent = nullptr);
    ~X11GlobalHotKey() override;

    bool registerHotKey() override;
    void unregisterHotKey() override;
    bool isRegistered() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
