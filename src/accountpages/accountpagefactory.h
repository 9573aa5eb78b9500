#pragma once

#include "account/accountpages.h"

class SessionManager;

// The Account pane's pages, made fresh each time one opens. `signOut` ends the session when the
// user deletes the account.
AccountPageFactory accountPageFactory(SessionManager *session, std::function<void()> signOut);
