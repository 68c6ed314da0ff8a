#pragma once

class Cancellation;
class InstallView;
class RunLog;
struct PackageSettings;
struct SessionState;

// The install button's run: from the chosen version to the started setup program. Not
// re-entrant. Every wait runs beside the window's thread; once cancel is set (the window was
// closed) the run ends where it stands, leaves no download behind, starts nothing and says nothing.
void RunInstall(InstallView &view, const PackageSettings &settings, SessionState &session, RunLog &log,
                const Cancellation &cancel);
