#pragma once

#include "pages/pagecontroller.h"

class DevicesModel;

// The devices page's backend work: loads the account's devices into its model and signs one or
// all other devices out, reloading the list after each.
class DevicesController : public PageController
{
    Q_OBJECT
public:
    explicit DevicesController(SessionManager *session, QObject *parent = nullptr);

    DevicesModel *model() const { return m_model; }

    // Fetches the list; a refused token is refreshed once. keepStatus is handed back with loaded,
    // for a page that keeps an outcome on show over the new list.
    void load(bool keepStatus = false);
    // Ends one other device's session; reloads when it ended.
    void signOut(const QString &id);
    // Ends the session of every other device that has an id, all at once; returns false when
    // there is none (nothing is sent).
    bool signOutOthers();

signals:
    // The model holds the new list.
    void loaded(bool keepStatus);
    void loadFailed();
    void signOutFailed(const QString &id);
    // Every answer of signOutOthers is in; failures counts those that did not end a session.
    void othersSignedOut(int failures);

private:
    DevicesModel *m_model;
};
