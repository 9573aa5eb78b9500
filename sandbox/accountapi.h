#pragma once

#include "sandbox/sandboxrequest.h"

class SandboxStore;

// The signed-in account's own endpoints: its devices, its password, its deletion and TV
// linking. Each operation gets an already routed call (body parsed, bearer token checked) and
// answers synchronously.
class AccountApi
{
public:
    static constexpr int tvCodeLifetimeSecs = 600;
    static constexpr int tvFailureLimit = 5; // wrong codes within tvFailureWindowSecs before 429
    static constexpr int tvFailureWindowSecs = 60;
    static constexpr int deletePasswordLimit = 5; // wrong passwords within 15 minutes before 429

    explicit AccountApi(SandboxStore &store);

    SandboxResponse sessions(const SandboxCall &call);
    SandboxResponse deleteSession(const SandboxCall &call);
    SandboxResponse changePassword(const SandboxCall &call);
    SandboxResponse deleteAccount(const SandboxCall &call);
    SandboxResponse linkTv(const SandboxCall &call);

    // Test control: a code a TV would show, valid tvCodeLifetimeSecs, usable once.
    SandboxResponse mintTvCode();

private:
    void seedDevices(const QString &accountId);
    // Records the calling device (X-Device-ID) with its token's grant and the time of this call.
    void touchCaller(const SandboxCall &call);
    SandboxResponse saved(SandboxResponse answer);

    SandboxStore &m_store;
};
