#pragma once

#include <QString>

// Where downloads and unpacked folders go: "download/" beside the program, as the program has
// always done; when nothing can be written there (a read-only share, a folder under Program
// Files), a folder of the user's own named after the package instead.
struct DownloadFolder {
    QString path; // with its trailing "/"
    bool perUser = false;
};

// Makes the folder it chooses. When neither folder can be written, the one beside the program
// is kept, so that the install fails as it always did.
DownloadFolder ChooseDownloadFolder(const QString &programFolder, const QString &packageId);

// The user's own download folder of a package: <%LOCALAPPDATA% or the XDG cache
// folder>/<package>/download/, the package's identifier made a safe folder name; empty when
// the user has no such folder.
QString PerUserDownloadFolder(const QString &packageId);
