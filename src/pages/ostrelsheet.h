#pragma once

#include <QDialog>
#include <QPointer>

// A window-modal sheet over a window, holding one content widget at a fixed size; deletes itself
// when closed, and goes when the widget that opened it goes. It is a frameless panel with a hairline border, attached to the top of the host
// window (it follows the window as it moves or resizes), and the window behind it is dimmed while
// it is open; the content brings its own close button. It takes the keyboard focus when it opens
// (the content page's initial field, else its first focusable control) and gives it back, when it
// closes, to the widget that had it. Main thread only.
class OstrelSheet : public QDialog
{
    Q_OBJECT
public:
    // Opens `content` (reparented into the sheet) over `host`'s window; `host` owns the sheet.
    static OstrelSheet *present(QWidget *host, QWidget *content, QSize size, const QString &title);
    ~OstrelSheet() override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    explicit OstrelSheet(QWidget *parent);
    QWidget *firstFocus() const;
    void takeFocus();
    void ownerGone();
    // Keeps the sheet at the top centre of the host window and the veil over all of it.
    void attach();

    QPointer<QWidget> m_content;
    QPointer<QWidget> m_previousFocus;
    QPointer<QWidget> m_dim;
    bool m_focusTaken = false;
    bool m_ownerGone = false;
};
