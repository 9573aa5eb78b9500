#pragma once

#include "pages/ostrelpageviewcontroller.h"

class LinkTvController;
class OstrelLabel;
class OstrelPrimaryButton;
class QLineEdit;

// Signs a TV app in to the account with the six-digit code it shows (sheet style, 500 × 560).
// The sixth digit typed submits at once.
class LinkTVViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit LinkTVViewController(SessionManager *session, QWidget *parent = nullptr);

    static QStringList steps();

    QLineEdit *codeField() const { return m_codeField; }
    OstrelLabel *status() const { return m_status; }
    OstrelPrimaryButton *link() const { return m_link; }

    // The field's text without every character that is not a decimal digit (any script).
    QString code() const;
    // The button, Return. Does nothing while a request runs.
    void linkTapped();

protected:
    void buildContent() override;

private:
    void codeEdited();

    QLineEdit *m_codeField = nullptr;
    OstrelLabel *m_status = nullptr;
    OstrelPrimaryButton *m_link = nullptr;
    LinkTvController *m_controller = nullptr;
};
