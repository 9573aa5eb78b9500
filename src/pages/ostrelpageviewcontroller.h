#pragma once

#include "theme/ostrelcolor.h"

#include <QAbstractButton>
#include <QFont>
#include <QJsonObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class OstrelFlippedView;
class OstrelLabel;
class OstrelLinkButton;
class OstrelPageStack;
class OstrelPrimaryButton;
class QDialog;
class QLabel;
class QLineEdit;
class QScrollArea;
class QScrollBar;
class QToolButton;
class SessionManager;

// The base of every form-like page: one scrolling column with a title, an optional subtitle and
// logo, labelled fields, a primary button, links, a status line and notes, and one way to close.
//
// Two styles. Welcome (showsLogo): signed-out pages filling the main window; items centred, logo
// above a bold 26 title, no close button, Escape ignored. Sheet: pages over a window; items
// leading-aligned, bold 22 title, a close button at the top right, Escape closes.
//
// Subclasses set title, subtitle, style and size in their constructor and add their items in
// buildContent(). The view is built once, on first show or when an owner asks for it through
// loadViewIfNeeded() (e.g. to size the window to the page before showing it).
// The frame only shows: a page's backend work lives in its PageController, its input rules in
// InputRules. Main thread only.
class OstrelPageViewController : public QWidget
{
    Q_OBJECT
public:
    // `session` gives the seams (timers, alerts) and, to the page's controller, the backend and the
    // stored session; required.
    explicit OstrelPageViewController(SessionManager *session, QWidget *parent = nullptr);
    ~OstrelPageViewController() override;

    QString pageTitle() const { return m_pageTitle; }
    void setPageTitle(const QString &title) { m_pageTitle = title; }
    QString pageSubtitle() const { return m_pageSubtitle; }
    void setPageSubtitle(const QString &subtitle) { m_pageSubtitle = subtitle; }
    bool showsLogo() const { return m_showsLogo; }
    void setShowsLogo(bool shows) { m_showsLogo = shows; }
    // Preferred size; the built page may be smaller when the available area is (see frameSize).
    QSize pageSize() const { return m_pageSize; }
    void setPageSize(QSize size) { m_pageSize = size; }

    // The column all content goes into; exists once the view is built.
    OstrelPageStack *stack() const { return m_stack; }

    void loadViewIfNeeded();
    bool isViewLoaded() const { return m_loaded; }
    // The size the page builds itself at (the page-size rule applied to the available area).
    QSize sizeHint() const override;
    // Builds the view before the first show, so that its children are shown with it.
    void setVisible(bool visible) override;

    // ---- the area a page may fill
    // The window a sheet page is measured against (the app's main window). Set by whoever shows
    // the page as a sheet; without one, the window of the page that presented it.
    void setHostWindow(QWidget *window) { m_hostWindow = window; }
    QWidget *hostWindow() const;
    // Replaces the measured available area (welcome: the screen's visible area; sheet: the main
    // window's content area). For previews and tests.
    void setAvailableArea(std::optional<QSize> area) { m_availableOverride = area; }
    QSize availableArea() const;
    // The page-size rule: height is the available height less 60 (pageSize's height when nothing
    // is available), at most pageSize's height and at least 360; width is pageSize's width, at
    // most the available width less 24 when a width is available.
    static QSize frameSize(QSize pageSize, QSize available);

    // ---- builders (all items go into stack())
    void add(QWidget *view);
    // spacing >= 0 replaces the gap between the previous item and view; negative keeps the default.
    void add(QWidget *view, int spacing);
    OstrelFlippedView *card();
    QLineEdit *addField(const QString &label, const QString &placeholder, bool secure);
    OstrelPrimaryButton *addPrimary(const QString &title, std::function<void()> action);
    void setPrimary(QAbstractButton *button, const QString &title, bool enabled);
    OstrelLinkButton *addLink(const QString &title, std::function<void()> action);
    OstrelLabel *addStatus();
    void setStatus(const QString &text, bool error, QLabel *on);
    OstrelLabel *addNote(const QString &text);

    // Emits onBack when something listens; otherwise asks the page that presented this one to
    // dismiss it; otherwise nothing. (Deliberately hides QWidget::close: a page never closes its
    // widget itself.)
    void close();

    // ---- sheets: another page shown over this page's window; its close() dismisses it.
    void presentSheet(OstrelPageViewController *page);
    void dismissSheet();
    OstrelPageViewController *presentedSheet() const { return m_presented; }
    // The field that takes the keyboard focus when the page is shown; may be null.
    QWidget *initialFocus() const { return m_initialFocus; }

    // The live hint under a new-password field (InputRules::passwordHint), green when strong.
    void updatePasswordHint(OstrelLabel *hint, const QString &password);

signals:
    // What close() does; connected by the page's owner.
    void onBack();

protected:
    // Runs just before the frame is built, for settings that depend on properties set after
    // construction (a subtitle naming an address).
    virtual void willBuildView() {}
    // The subclass's hook: add the page's own items with the builders.
    virtual void buildContent() {}
    // Items that go first in the column, above the title (add them to stack() directly).
    virtual void addItemsAboveTitle() {}

    SessionManager *session() const { return m_session; }
    // The button Return runs (the window's default button).
    void setDefaultButton(QAbstractButton *button) { m_defaultButton = button; }
    // The field that gets the keyboard focus when the page is shown.
    void setInitialFocus(QWidget *widget) { m_initialFocus = widget; }

    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildFrame();
    void placeCloseButton();
    void placeScroller();
    void fitDocument();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void flashScroller();
    Qt::Alignment itemAlignment() const;

    SessionManager *m_session;
    QString m_pageTitle;
    QString m_pageSubtitle;
    bool m_showsLogo = false;
    QSize m_pageSize{520, 600};
    std::optional<QSize> m_availableOverride;
    int m_scrollRange = 0;
    QSet<QObject *> m_fieldBoxes;

    bool m_loaded = false;
    bool m_focusGiven = false;
    QSize m_builtSize;
    OstrelFlippedView *m_root = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_document;
    OstrelPageStack *m_stack = nullptr;
    QScrollBar *m_scroller = nullptr; // drawn over the content, shown only while scrolling
    quint64 m_scrollerHide = 0;
    QToolButton *m_closeButton = nullptr;
    QPointer<QAbstractButton> m_defaultButton;
    QPointer<QWidget> m_initialFocus;

    QPointer<QWidget> m_hostWindow;
    QPointer<OstrelPageViewController> m_presenter;
    QPointer<OstrelPageViewController> m_presented;
    QPointer<QDialog> m_sheet;
};
