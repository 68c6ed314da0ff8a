#pragma once

class Cancellation;
class InstallView;
class RunLog;
struct PackageSettings;
struct SessionState;

// The install button's run: from the chosen version to the started setup program. Not
// re-entrant. Every wait runs beside the window's thread; once cancel is set (the window was
// closed) the run ends where it stands, starts nothing and says nothing, and leaves no download
// behind but a partial one with its record, which the next run of the same version goes on from.
// A finished download, another version's download or a refused archive leaves no partial file.
void RunInstall(InstallView &view, const PackageSettings &settings, SessionState &session, RunLog &log,
                const Cancellation &cancel);
