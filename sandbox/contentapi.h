#pragma once

#include "sandbox/sandboxrequest.h"

// The content API (/content/<slug>: the legal pages as {"data":{"htmlMarkdown": HTML}}) and the
// live-chat page (/chat) with links that stay on its host, leave for another host, or write mail.
// Stateless: the pages are fixed.
class ContentApi
{
public:
    static SandboxResponse page(const SandboxCall &call);
    static SandboxResponse chat(const SandboxCall &call);

    static QString termsHtml();
    static QString privacyHtml();
};
