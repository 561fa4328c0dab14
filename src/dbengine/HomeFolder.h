// The user's home folder, where the engine's configuration and the default
// phone book live unless the XDG variables name other folders.
#pragma once

#include <QString>

namespace dbengine {

// $HOME when it names a folder, else the home folder that the system's
// user database gives for this process's user (a service or a cron job
// may run without HOME). Throws EngineError when neither names one other
// than the root folder: files of a user are never made in "/".
QString homeFolder();

}  // namespace dbengine
