#pragma once

#include <QString>

#include <optional>

// The address a server last accepted a notice of, kept across runs so that
// a restart with the same address sends nothing and a change made while the
// program was not running is still notified. One line in the state folder,
// beside the history: ip-avisada.
class NotifiedAddressFile {
public:
    NotifiedAddressFile();
    explicit NotifiedAddressFile(QString filePath);

    static QString defaultFilePath();
    QString filePath() const { return path_; }

    // The kept address; nullopt when there is none yet, or the file holds
    // anything but one public address (damaged, or edited by hand).
    std::optional<QString> load() const;
    // Replaces the file in one step (a new owner-only file renamed over
    // it), never writing through a symbolic link. Never throws: false when
    // the address could not be kept.
    bool save(const QString& address) const;

private:
    QString path_;
};
