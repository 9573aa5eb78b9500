#pragma once

#include "pages/ostrelpageviewcontroller.h"

class OstrelLabel;
class OstrelPrimaryButton;
class QMenu;
class QPushButton;

// The user's referral link: shown, copied, and shared with a short invitation through the ways
// this desktop offers (sheet style, 500 × 440). No request of its own.
class InviteFriendsViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit InviteFriendsViewController(SessionManager *session, QWidget *parent = nullptr);

    // ReferralBaseURL, a slash and the account's username (or its id), percent-encoded as one
    // path segment; the base alone when the account has neither.
    QString referralLink() const;
    // The invitation text shared with the link.
    static QString invitation(const QString &link);

    QString link() const { return m_link; }
    OstrelLabel *linkLabel() const { return m_linkLabel; }
    QPushButton *copyButton() const { return m_copy; }
    OstrelLabel *status() const { return m_status; }
    OstrelPrimaryButton *share() const { return m_share; }
    // The share menu once shareTapped has shown it.
    QMenu *shareMenu() const { return m_shareMenu; }

    void copyTapped();
    // Opens the share menu under the button: copy the invitation, or hand it to the mail app.
    void shareTapped();

protected:
    void buildContent() override;

private:
    QString m_link;
    OstrelLabel *m_linkLabel = nullptr;
    QPushButton *m_copy = nullptr;
    OstrelLabel *m_status = nullptr;
    OstrelPrimaryButton *m_share = nullptr;
    QMenu *m_shareMenu = nullptr;
};
