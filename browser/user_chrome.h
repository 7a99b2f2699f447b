#pragma once
// Whether the user's own browser runs: the automation browser is started
// only beside it, and stopped when it goes.
#include <sys/types.h>

#include <string>
#include <vector>

namespace vexa::user_chrome {

// A main browser process of the user's, found in the process table or among
// the workspace's running applications; Vexa's own browsers do not count.
bool isRunning();
bool scanProcesses(const std::string& profilesRoot);
// The main browser processes of this user's that are not Vexa's; another
// user's browser on a shared machine is not the user's own.
std::vector<pid_t> userChromeProcessIds(const std::string& profilesRoot);
// One process table line: a main browser process that is not Vexa's.
bool isUserChromeProcess(const std::vector<std::string>& arguments, const std::string& profilesRoot);

}  // namespace vexa::user_chrome
