#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <mutex>

// The log customer service can ask a user for: download/installer.log, UTF-8, appended run
// after run with the newest KeptBytes kept. It records what was asked of the network and
// what came of it, never a secret (no cookie, no credentials). Lines may come from any thread;
// each is written whole.
class RunLog {
public:
    static constexpr qint64 KeptBytes = 1 << 20;
    static constexpr const char *FileName = "installer.log";

    // Lines noted before the folder is known are held and written once it is.
    void Open(const QString &folder);
    // One line, stamped with the local time; line breaks in the text are written as "\n".
    void Note(const QString &text);
    // Notes each line it is given, for the transfers' logs.
    std::function<void(const QString &line)> Writer()
    {
        return [this](const QString &line) { Note(line); };
    }

    QString Path() const { return path_; }

private:
    void Append(const QByteArray &bytes);
    void KeepNewest();

    std::mutex lock_;
    QString path_;
    QByteArray held_;
};
