#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QMenuBar;
class UserDefaults;

// The one main window. It shows one content screen at a time and has two modes: a page mode
// (fixed to the page's size, no saved frame) and a shell mode (resizable, at least 900 x 620,
// frame saved as "OstrelMainWindow").
class OstrelMainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit OstrelMainWindow(UserDefaults *defaults, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    bool isResizable() const { return m_resizable; }
    QString frameAutosaveName() const { return m_autosaveName; }

    // Puts a screen in; the previous one is detached (the caller decides whether it lives on).
    // The screen gets its own size (page) or the shell's; a menu bar in the window comes on top.
    void setContent(QWidget *content, bool shellMode);
    // The main menu. Where the desktop shows a global menu bar it lives there; elsewhere it is
    // drawn at the top of this window, as Linux apps do.
    void setMenuBar(QMenuBar *menuBar);
    // The size of the screen area, without a menu bar drawn in the window.
    QSize contentSize() const;
    // Whether closing hides the window (something else, the tray, brings it back) or only
    // minimises it, so it stays within reach. Asked at each close.
    void setHidesOnClose(std::function<bool()> hides) { m_hidesOnClose = std::move(hides); }
    void centerOnScreen();

    static QRect savedFrame(UserDefaults *defaults, const QString &name);
    // The frame itself when it touches one of the available areas, else moved onto the nearest.
    static QRect onNearestScreen(const QRect &frame, const QList<QRect> &available);

signals:
    void closing();

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void saveFrame();
    int menuBarHeight() const;

    UserDefaults *m_defaults;
    QPointer<QWidget> m_content;
    bool m_resizable = false;
    QString m_autosaveName;
    QPointer<QMenuBar> m_menuBar;
    std::function<bool()> m_hidesOnClose;
};
