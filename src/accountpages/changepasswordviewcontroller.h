#pragma once

#include "pages/ostrelpageviewcontroller.h"

class ChangePasswordController;
class OstrelLabel;
class OstrelPrimaryButton;
class QLineEdit;

// Replaces the account password, given the current one; the user stays signed in and the
// remembered password follows the change (sheet style, 500 × 560).
class ChangePasswordViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit ChangePasswordViewController(SessionManager *session, QWidget *parent = nullptr);

    QLineEdit *currentField() const { return m_currentField; }
    QLineEdit *updatedField() const { return m_updatedField; }
    QLineEdit *confirmField() const { return m_confirmField; }
    OstrelLabel *hint() const { return m_hint; }
    OstrelLabel *status() const { return m_status; }
    OstrelPrimaryButton *save() const { return m_save; }

    // The button, Return in the confirmation field. Does nothing while a request runs.
    void saveTapped();

protected:
    void buildContent() override;

private:
    QLineEdit *m_currentField = nullptr;
    QLineEdit *m_updatedField = nullptr;
    QLineEdit *m_confirmField = nullptr;
    OstrelLabel *m_hint = nullptr;
    OstrelLabel *m_status = nullptr;
    OstrelPrimaryButton *m_save = nullptr;
    ChangePasswordController *m_controller = nullptr;
};
