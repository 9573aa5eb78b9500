#pragma once

#include <QDialog>
#include <QPointer>

// A window-modal sheet over a window, holding one content widget at a fixed size; deletes itself
// when closed, and goes when the widget that opened it goes. It takes the keyboard focus when it
// opens (the content page's initial field, else its first focusable control) and gives it back,
// when it closes, to the widget that had it. Main thread only.
class OstrelSheet : public QDialog
{
    Q_OBJECT
public:
    // Opens `content` (reparented into the sheet) over `host`'s window; `host` owns the sheet.
    static OstrelSheet *present(QWidget *host, QWidget *content, QSize size, const QString &title);

protected:
    bool event(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    explicit OstrelSheet(QWidget *parent);
    QWidget *firstFocus() const;
    void takeFocus();
    void ownerGone();

    QPointer<QWidget> m_content;
    QPointer<QWidget> m_previousFocus;
    bool m_focusTaken = false;
    bool m_ownerGone = false;
};
