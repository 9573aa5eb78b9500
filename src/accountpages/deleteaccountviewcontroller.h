#pragma once

#include "pages/ostrelpageviewcontroller.h"

#include <QList>
#include <QPair>

#include <functional>
#include <optional>

class DeleteAccountController;
class OstrelLabel;
class OstrelPrimaryButton;
class QComboBox;
class QLineEdit;

// Asks the backend to schedule the account's deletion, confirmed with the password and an
// optional reason (sheet style, 500 × 500). Once accepted, a closing alert explains what follows;
// dismissing it closes the page and then runs `signOut` (the application's sign-out).
class DeleteAccountViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    DeleteAccountViewController(SessionManager *session, std::function<void()> signOut,
                                QWidget *parent = nullptr);

    // The fixed reasons: the key sent to the backend and the title shown, in menu order.
    static QList<QPair<QString, QString>> reasons();

    QComboBox *reason() const { return m_reason; }
    QLineEdit *detail() const { return m_detail; }
    QWidget *detailBox() const { return m_detailBox; }
    QLineEdit *password() const { return m_password; }
    OstrelLabel *status() const { return m_status; }
    OstrelPrimaryButton *submit() const { return m_submit; }

    void reasonChanged();
    // The reason text sent, or none.
    std::optional<QString> composedReason() const;
    // The button, Return in the password field. Does nothing while a request runs.
    void submitTapped();

protected:
    void buildContent() override;

private:
    void finished();

    std::function<void()> m_signOut;
    DeleteAccountController *m_controller = nullptr;
    QComboBox *m_reason = nullptr;
    QLineEdit *m_detail = nullptr;
    QWidget *m_detailBox = nullptr;
    QLineEdit *m_password = nullptr;
    OstrelLabel *m_status = nullptr;
    OstrelPrimaryButton *m_submit = nullptr;
};
