#pragma once

#include "pages/pagecontroller.h"

#include <optional>

// The signed-in account pages' backend work, one controller per page. Each checks its inputs,
// sends one authorised call (a refused token comes back as any other answer), reads the answer and
// reports it: `failed` for inputs it would not send, otherwise `started` and then exactly one
// outcome. The pages show these; they never see a request or its body.

// Changing the password; a changed one replaces the remembered password of the account's e-mail.
class ChangePasswordController : public PageController
{
    Q_OBJECT
public:
    using PageController::PageController;
    // Passwords go as typed: never trimmed.
    void change(const QString &current, const QString &updated, const QString &confirmation);

signals:
    void started();
    void failed(const QString &message);
    void changed();
};

// Signing a TV in with the code it shows.
class LinkTvController : public PageController
{
    Q_OBJECT
public:
    using PageController::PageController;
    static constexpr int CodeLength = 6;
    // `digits`: decimal digits of any script; they go as the ASCII digits they stand for.
    void link(const QString &digits);

signals:
    void started();
    void failed(const QString &message);
    void linked();
};

// Asking for the account's deletion.
class DeleteAccountController : public PageController
{
    Q_OBJECT
public:
    using PageController::PageController;
    void requestDeletion(const QString &password, const std::optional<QString> &reason);

signals:
    void started();
    void failed(const QString &message);
    // Scheduled, now or before.
    void accepted();
};
