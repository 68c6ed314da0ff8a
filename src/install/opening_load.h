#pragma once

#include <QString>

class Cancellation;
class InstallView;
class RunLog;
struct PackageSettings;
struct SessionState;

// What the window loads when it first shows: the banner, the notice, the download folder (in
// programFolder, which ends in a separator) and the version list. Every request runs beside the
// window's thread, so the window repaints, takes input and can be closed meanwhile; once cancel
// is set the load ends where it stands.
void LoadOpening(InstallView &view, const QString &programFolder, const PackageSettings &settings,
                 SessionState &session, RunLog &log, const Cancellation &cancel);
