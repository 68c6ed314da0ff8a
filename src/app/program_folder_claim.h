#pragma once

#include "folder_lock.h"

#include <QLocalServer>
#include <QString>

// One copy of the program per program folder: copies there share download/. The first start in
// a folder holds it for as long as it runs and listens for later starts; a later start asks
// that copy to bring its windows to the front, and ends.
class ProgramFolderClaim {
public:
    explicit ProgramFolderClaim(const QString &programFolder);

    // False when another copy runs from this folder.
    bool Claimed() const { return lock_.Status() != FolderLock::State::Taken; }
    // For a later start: asks the running copy to come to the front; shows a notice instead
    // when it does not answer.
    void CallRunningCopy();

private:
    QString name_;
    FolderLock lock_;
    QLocalServer server_;
};
