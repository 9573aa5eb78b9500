#pragma once

#include "pages/ostrelpageviewcontroller.h"

#include <QList>
#include <QPair>

#include <functional>

class DeleteAccountViewController;
class OstrelLabel;
class OstrelPrimaryButton;
class QComboBox;
class QLineEdit;

// The account's name, e-mail and country; the name and country can be changed, and the page leads
// to account deletion (sheet style, 500 × 580). Fills itself from the stored user record at once
// and again from a fresh profile each time it is about to appear, never over typed text.
// `signOut` is handed on to the delete page.
class EditProfileViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    EditProfileViewController(SessionManager *session, std::function<void()> signOut,
                              QWidget *parent = nullptr);

    // ISO 3166-1 countries from the locale data: (alpha-2 code, English name), sorted by name in
    // the user's collation, case-insensitively.
    static QList<QPair<QString, QString>> countries();

    QLineEdit *nameField() const { return m_nameField; }
    QLineEdit *emailField() const { return m_emailField; }
    QComboBox *country() const { return m_country; }
    OstrelLabel *status() const { return m_status; }
    OstrelPrimaryButton *save() const { return m_save; }
    DeleteAccountViewController *deletePage() const;

    void populate(const QJsonValue &record);
    // The button, Return. Does nothing while saving.
    void saveTapped();
    void deleteTapped();
    // What "country" is sent as for the selected item.
    QString selectedCountry() const;

protected:
    void buildContent() override;
    void showEvent(QShowEvent *event) override;

private:
    std::function<void()> m_signOut;
    QLineEdit *m_nameField = nullptr;
    QLineEdit *m_emailField = nullptr;
    QComboBox *m_country = nullptr;
    OstrelLabel *m_status = nullptr;
    OstrelPrimaryButton *m_save = nullptr;
    // The stored record names its country by code ("DE"), so a save sends a code back.
    bool m_countryAsCode = false;
    bool m_countryChosen = false; // the user picked a country in the menu
};
