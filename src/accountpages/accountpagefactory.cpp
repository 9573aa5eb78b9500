#include "accountpages/accountpagefactory.h"

#include "accountpages/activesessionsviewcontroller.h"
#include "accountpages/changepasswordviewcontroller.h"
#include "accountpages/editprofileviewcontroller.h"
#include "accountpages/invitefriendsviewcontroller.h"
#include "accountpages/linktvviewcontroller.h"

AccountPageFactory accountPageFactory(SessionManager *session, std::function<void()> signOut)
{
    return [session, signOut = std::move(signOut)](AccountPage page) -> OstrelPageViewController * {
        switch (page) {
        case AccountPage::EditProfile:
            return new EditProfileViewController(session, signOut);
        case AccountPage::ChangePassword:
            return new ChangePasswordViewController(session);
        case AccountPage::Devices:
            return new ActiveSessionsViewController(session);
        case AccountPage::LinkTV:
            return new LinkTVViewController(session);
        case AccountPage::InviteFriends:
            return new InviteFriendsViewController(session);
        }
        return nullptr;
    };
}
