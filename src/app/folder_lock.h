#pragma once

#include <QString>

// A lock on one program folder that the system releases when the process ends, however it
// ends, so a killed copy never blocks the next start. Nothing is written for it.
class FolderLock {
public:
    enum class State {
        Held,        // this process holds the folder
        Taken,       // another process holds it
        Unavailable, // the system could not say; nobody can coordinate, so the caller runs
    };

    // name: the folder's name among the system's named objects, where the lock needs one.
    FolderLock(const QString &folder, const QString &name);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    State Status() const { return state_; }

    // A later start lets the holder bring its window over the later start's own place in the
    // foreground, where the system would refuse it otherwise.
    static void LetHolderComeForward();

    // The same text for every path that names this folder, to derive names from.
    static QString Identity(const QString &folder);

private:
    State state_ = State::Unavailable;
    qintptr handle_ = -1;
};
