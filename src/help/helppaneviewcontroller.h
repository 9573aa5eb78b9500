#pragma once

#include "theme/ostrelflippedview.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

class OstrelHelpRow;
class OstrelImageView;
class OstrelLabel;
class OstrelPageViewController;
class QDialog;
class QScrollArea;
class QVBoxLayout;
class SessionManager;

// The Help section of the signed-in shell: six common questions whose answers unfold in place
// (one at a time), the web help centre, live chat and e-mail support, and the two legal pages.
// Every text is fixed in the app; nothing is fetched. Built once, when the shell first shows it.
class HelpPaneViewController : public OstrelFlippedView
{
    Q_OBJECT
public:
    struct Question
    {
        QString title;
        QString answer;
        QStringList steps;
    };

    // `session` gives the seams (workspace, settings) and the backend of the pages it opens.
    explicit HelpPaneViewController(SessionManager *session, QWidget *parent = nullptr);
    ~HelpPaneViewController() override;

    // Opens or closes the answer at `index`; opening one closes every other.
    void toggle(int index);
    // Opens the mail program with a message to support (subject and a signature with versions).
    void emailSupport();
    // The chat and the legal pages, each as a sheet of this pane's window.
    void presentChat();
    void presentPolicy(OstrelPageViewController *page);

    const QList<OstrelLabel *> &answers() const { return m_answers; }
    const QList<OstrelImageView *> &chevrons() const { return m_chevrons; }
    // The cards in column order (questions first, then the link cards).
    const QList<OstrelHelpRow *> &cards() const { return m_cards; }
    OstrelHelpRow *cardTitled(const QString &title) const;
    // The sheet shown now (its content widget), if any.
    QWidget *presented() const { return m_presentedContent; }
    QDialog *sheet() const;

    static QList<Question> questions(const QString &websiteDomain);
    // The answer as shown: the answer, then "1.  step", "2.  step", ..., one per line.
    static QString answerText(const Question &question);
    // "mailto:<address>?subject=…&body=…" with both parts encoded, "&=?+" included.
    static QUrl supportMailUrl(const QString &address, const QString &version, const QString &systemText);
    // The operating system's version as people read it.
    static QString systemVersionText();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void add(QWidget *view, int spacingBefore);
    OstrelLabel *eyebrow(const QString &text);
    OstrelHelpRow *card();
    OstrelImageView *chevron(const QString &symbol);
    OstrelHelpRow *linkCard(const QString &title, const QString &note, const QString &symbol,
                            std::function<void()> action);
    OstrelHelpRow *question(const Question &q);
    void present(QWidget *content, QSize size, const QString &title);

    SessionManager *m_session;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QList<OstrelLabel *> m_answers;
    QList<OstrelImageView *> m_chevrons;
    QList<OstrelHelpRow *> m_cards;
    QPointer<QDialog> m_sheet;
    QPointer<QWidget> m_presentedContent;
};
