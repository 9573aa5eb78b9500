#pragma once

class Clock;
class Dispatcher;
class HttpClient;
class UserDefaults;
class Keychain;
class AlertPresenter;
class Workspace;
struct AppConfig;
struct BundleInfo;

// The seams every service is built on. Services take one of these in their constructor;
// `real()` is the process-wide set wired to Qt, libsecret and the desktop, created on first use
// (after the QApplication exists). Tests assemble their own from fakes.
struct Platform
{
    Clock *clock = nullptr;
    Dispatcher *dispatcher = nullptr;
    HttpClient *http = nullptr;
    UserDefaults *defaults = nullptr;
    Keychain *keychain = nullptr;
    AlertPresenter *alerts = nullptr;
    Workspace *workspace = nullptr;
    AppConfig *config = nullptr;
    BundleInfo *bundle = nullptr;

    static Platform &real();
};
