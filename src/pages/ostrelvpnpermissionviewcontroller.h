#pragma once

#include "pages/ostrelpageviewcontroller.h"

class UserDefaults;

// Explains the system's VPN permission dialog before the first connection. Shown as a sheet by
// the connect screen until the user has pressed "Continue" once.
class OstrelVpnPermissionViewController : public OstrelPageViewController
{
    Q_OBJECT
public:
    explicit OstrelVpnPermissionViewController(SessionManager *session, QWidget *parent = nullptr);

    static bool hasBeenShown(const UserDefaults &defaults);

    void continueTapped();

    // Shows a new primer as a sheet over `over`'s window; the sheet closes with the page's close
    // button or Escape, and `onContinue` runs after "Continue". Answers the sheet (closing it dismisses).
    static QWidget *presentAsSheet(SessionManager *session, QWidget *over, std::function<void()> onContinue);

signals:
    // After "Continue" has recorded the primer as shown; the receiver dismisses the page.
    void onContinue();

protected:
    void addItemsAboveTitle() override;
    void buildContent() override;
};
