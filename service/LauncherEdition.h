// The two editions of the launcher service, built from the same sources.
#pragma once

namespace launcher {

// HalvaneLauncher2k finds the user through the console session's explorer and runs the service at
// most once per process; HalvaneLauncher asks the console session for its user and tells whether the
// tray program runs by its mutex below Windows 6.
enum class LauncherEdition { Windows2000, XP };

}  // namespace launcher
