#pragma once
// Vexa's own browser profiles: where they live, and the one mark that tells
// an automation browser from the user's, a user data directory inside them.
#include <sys/types.h>

#include <string>
#include <vector>

namespace vexa::chrome_profile {

// $XDG_DATA_HOME/Vexa/cdp-profiles and its "default" profile.
std::string profilesRoot();
std::string profileDirectory();

// Moves an existing profile aside to "<profile>.bak-<unix seconds>", so the
// browser starts on a fresh one; logs what happened. A missing profile is
// left alone.
void rotate(const std::string& profile);

// Forgets the tabs the browser had open when it last ended, so that it does
// not reopen them itself: the remembered tabs are reopened by the launch, once.
void forgetOpenTabs(const std::string& profile);

// Whether one of the arguments names a user data directory inside root.
bool runsFromProfilesRoot(const std::vector<std::string>& arguments, const std::string& root);

// A process of this user that runs from a profile inside root.
bool isOwnedProfileProcess(pid_t pid, const std::string& root);

}  // namespace vexa::chrome_profile
