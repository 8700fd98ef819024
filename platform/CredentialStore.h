#pragma once

#include "platform/Errors.h"

#include <QString>

#include <memory>
#include <optional>

// The desktop's secure store for secrets the program must keep (the SMTP
// password). Each secret is filed under a key of the program's own; the rest
// of the program never sees the store's own error types.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret filed under key, or nullopt when the store holds none (a
    // locked store answers this way too). Throws CredentialStoreError when the
    // store cannot be reached or refuses. May block while the store answers;
    // no event of the program runs meanwhile.
    virtual std::optional<QString> lookup(const QString& key) = 0;

    // Files secret under key, replacing what was filed there; label is what the
    // user sees in the desktop's password manager. The empty secret is a secret
    // like any other. Throws CredentialStoreError; then nothing was changed.
    virtual void store(const QString& key, const QString& label, const QString& secret) = 0;
};

// The store could not be reached (no session bus, no service) or refused.
class CredentialStoreError : public RuntimeException {
public:
    explicit CredentialStoreError(const QString& detail);
};

// The store of the platform the program runs on.
std::unique_ptr<CredentialStore> platformCredentialStore();
