// The credential store on Linux desktops: the freedesktop Secret Service
// (GNOME Keyring, KWallet and others) through libsecret.
#include "platform/CredentialStore.h"

// Qt's "signals" keyword macro breaks glib's headers, which use the word as an
// identifier.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QByteArray>

namespace {

// Items carry this schema name as their "xdg:schema" attribute, so look-ups
// never match another program's items that use the same attribute names.
const SecretSchema* schema()
{
    static const SecretSchema s = {
        "com.quenvale.lunetra.Password",
        SECRET_SCHEMA_NONE,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"setting", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

constexpr const char* applicationAttribute = "lunetra";

struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard()
    {
        if (error)
            g_error_free(error);
    }
};

// The store's message stays as detail only: what the program handles is our type.
[[noreturn]] void fail(const ErrorGuard& guard)
{
    throw CredentialStoreError(
        guard.error ? QString::fromUtf8(guard.error->message) : QStringLiteral("el almacén rechazó la operación"));
}

// The synchronous calls run a private main loop: no timer tick or socket event
// of the program can run while a window is half loaded or half saved.
class SecretServiceStore final : public CredentialStore {
public:
    std::optional<QString> lookup(const QString& key) override
    {
        const QByteArray setting = key.toUtf8();
        ErrorGuard guard;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &guard.error, "application",
            applicationAttribute, "setting", setting.constData(), nullptr);
        if (guard.error)
            fail(guard);
        if (!secret)
            return std::nullopt;
        QString text = QString::fromUtf8(secret);
        secret_password_free(secret);
        return text;
    }

    void store(const QString& key, const QString& label, const QString& secret) override
    {
        const QByteArray setting = key.toUtf8();
        const QByteArray labelText = label.toUtf8();
        const QByteArray secretText = secret.toUtf8();
        ErrorGuard guard;
        const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, labelText.constData(),
            secretText.constData(), nullptr, &guard.error, "application", applicationAttribute, "setting",
            setting.constData(), nullptr);
        if (!stored || guard.error)
            fail(guard);
    }
};

} // namespace

CredentialStoreError::CredentialStoreError(const QString& detail)
    : RuntimeException(QStringLiteral("No se pudo usar el almacén seguro de contraseñas: %1").arg(detail))
{
}

std::unique_ptr<CredentialStore> platformCredentialStore() { return std::make_unique<SecretServiceStore>(); }
