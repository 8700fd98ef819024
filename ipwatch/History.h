#pragma once

#include <QString>
#include <QStringList>

// What happened to the address and its notices, one line per event, in a
// file the user can read afterwards:
//     <local time, ISO 8601 with offset> TAB <kind word> TAB <text>
// The file lives in the user's state folder and is kept small: once it grows
// past its bound the oldest lines go. File and folder are the owner's only.
//
// Appending is one write to a file opened for appending; trimming replaces
// the file in one step. Two processes appending at once keep both lines,
// except that a trim can lose a line written while it ran.
class History {
public:
    enum class Kind {
        AddressChanged, // a new address was seen
        NoticeSent, // the notice reached the server (text: to whom)
        KeptForRetry, // the notice waits for the next tick (text: why)
        Refused, // the server refused it for good (text: why)
        NotAttempted, // the address was not mailed, nothing was tried (text: why)
        CheckFailed, // the lookup gave no address (text: why)
        ServiceProblem, // an address service failed or was not believed (text: which, and who answered)
    };

    static constexpr qint64 defaultMaxBytes = 256 * 1024;

    // The file in the user's state folder: $XDG_STATE_HOME/lunetra/historial.log,
    // or ~/.local/state/lunetra/historial.log when the variable is unset or not
    // an absolute path. Read at construction.
    History();
    // Another file and bound, for tests.
    explicit History(QString filePath, qint64 maxBytes = defaultMaxBytes);

    static QString defaultFilePath();
    QString filePath() const { return path_; }

    // Appends one line stamped with the current local time. Tabs, line ends
    // and other control characters in text become spaces, so the line stays
    // one line. Creates the folder (0700) and the file (0600) as needed.
    // Never throws: false when the line could not be written, also when the
    // file or its folder is a symbolic link or the file no regular file
    // (nothing is written then, nor any permission changed). A failed trim
    // leaves the longer file, and still returns true.
    bool append(Kind kind, const QString& text);

    // Every line of the file, newest first; none when there is no file, or
    // when it or its folder is a symbolic link.
    QStringList linesNewestFirst() const;

    // The word that names kind in the file.
    static QString kindWord(Kind kind);

private:
    void trim(int folder, int file, qint64 size) const;

    QString path_;
    qint64 maxBytes_;
};
