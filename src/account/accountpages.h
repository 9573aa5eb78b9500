#pragma once

#include <functional>

class OstrelPageViewController;

// The account pages the Account pane leads to. Whoever builds the pane says how each page is
// made; without a factory the pane shows a page with only the page's title.
enum class AccountPage
{
    EditProfile,
    ChangePassword,
    Devices,
    LinkTV,
    InviteFriends
};

using AccountPageFactory = std::function<OstrelPageViewController *(AccountPage page)>;
