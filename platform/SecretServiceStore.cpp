// The credential store on Linux desktops: the freedesktop Secret Service
// (GNOME Keyring, KWallet and others) through libsecret.
//
// Each request runs libsecret's synchronous calls on a thread of its own. Those
// calls spin a private main loop, so on the event-loop thread they would stop
// every timer and click until the service answers, and a service that never
// answers costs 25 s per call (the D-Bus default). On a worker the event loop
// goes on; the caller waits only a short, fixed time for the quick answer a
// healthy store gives, so a window opened with a reachable store shows its
// password at once.
//
// libsecret, with GLib's GIO and D-Bus code behind it, is loaded by the first
// request rather than linked: most starts never need a password, and loading
// it cost start-up time and memory before the window was shown. Its headers
// give the types and constants only; every function comes from the loaded
// library, and nothing here may call one directly (its cast-checking macros
// included), or the program would be linked with it again.
#include "platform/CredentialStore.h"

// Qt's "signals" keyword macro breaks glib's headers, which use the word as an
// identifier.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QByteArray>
#include <QPointer>
#include <QTimer>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How long the caller waits for the answer before the request goes on in the
// background. A healthy store answers in milliseconds.
constexpr auto quickWait = 1000ms;
// Past this the store counts as not answering and the request is cancelled,
// unless its unlock prompt is up: a person may take their time to answer it.
constexpr auto answerTimeout = 5000ms;

// The library's run-time name: the one its package installs, not the -dev
// package's link name.
constexpr const char* libsecretFile = "libsecret-1.so.0";

// What the store uses of libsecret and of the GLib libraries it brings
// (found through its handle, which searches them too).
#define LUNETRA_SECRET_FUNCTIONS(X)                                                                                    \
    X(secret_service_get_sync)                                                                                         \
    X(secret_service_search_sync)                                                                                      \
    X(secret_service_unlock_sync)                                                                                      \
    X(secret_service_store_sync)                                                                                       \
    X(secret_service_clear_sync)                                                                                       \
    X(secret_attributes_build)                                                                                         \
    X(secret_item_get_locked)                                                                                          \
    X(secret_item_get_modified)                                                                                        \
    X(secret_item_load_secret_sync)                                                                                    \
    X(secret_item_get_secret)                                                                                          \
    X(secret_value_new)                                                                                                \
    X(secret_value_get_text)                                                                                           \
    X(secret_value_unref)                                                                                              \
    X(secret_error_get_quark)                                                                                          \
    X(g_cancellable_new)                                                                                               \
    X(g_cancellable_cancel)                                                                                            \
    X(g_io_error_quark)                                                                                                \
    X(g_object_unref)                                                                                                  \
    X(g_hash_table_unref)                                                                                              \
    X(g_list_free_full)                                                                                                \
    X(g_error_matches)                                                                                                 \
    X(g_error_free)

struct SecretApi {
#define LUNETRA_DECLARE(name) decltype(&::name) name = nullptr;
    LUNETRA_SECRET_FUNCTIONS(LUNETRA_DECLARE)
#undef LUNETRA_DECLARE
};

struct Loaded {
    std::unique_ptr<SecretApi> api;
    // Why it could not be loaded, for the answer's detail.
    QString failure;
};

Loaded load()
{
    // Never closed: GLib's types cannot be unregistered, and the workers of
    // abandoned requests may still be inside it.
    void* library = dlopen(libsecretFile, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return {nullptr, QStringLiteral("libsecret could not be loaded: %1").arg(QString::fromLocal8Bit(dlerror()))};
    auto api = std::make_unique<SecretApi>();
    QString missing;
    const auto resolve = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        if (!function && missing.isEmpty())
            missing = QString::fromLatin1(name);
    };
#define LUNETRA_RESOLVE(name) resolve(api->name, #name);
    LUNETRA_SECRET_FUNCTIONS(LUNETRA_RESOLVE)
#undef LUNETRA_RESOLVE
    if (!missing.isEmpty())
        return {nullptr, QStringLiteral("%1 has no %2").arg(QLatin1String(libsecretFile), missing)};
    return {std::move(api), {}};
}

// Loads libsecret on the first call, from whichever thread makes it; the
// answer stays for the life of the program.
const Loaded& loaded()
{
    static const Loaded once = load();
    return once;
}

// Only once loaded() has succeeded.
const SecretApi& secret() { return *loaded().api; }

// Items carry this schema name as their "xdg:schema" attribute, so look-ups
// never match another program's items that use the same attribute names.
// Found by their attributes alone: the README tells users how to store the
// password by hand, with `secret-tool store`, which does not add this name.
template <SecretSchemaFlags Flags> const SecretSchema* schema()
{
    static const SecretSchema s = {
        "com.quenvale.lunetra.Password",
        Flags,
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
// Stored items keep the schema name, so that a store replaces the item an
// earlier version stored.
const SecretSchema* storeSchema() { return schema<SECRET_SCHEMA_NONE>(); }
const SecretSchema* lookupSchema() { return schema<SECRET_SCHEMA_DONT_MATCH_NAME>(); }

constexpr const char* applicationAttribute = "lunetra";

struct ObjectUnref {
    void operator()(void* o) const { secret().g_object_unref(o); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret().secret_value_unref(v); }
};
struct TableUnref {
    void operator()(GHashTable* t) const { secret().g_hash_table_unref(t); }
};
struct ItemListFree {
    void operator()(GList* l) const { secret().g_list_free_full(l, secret().g_object_unref); }
};

struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard()
    {
        if (error)
            secret().g_error_free(error);
    }
    QString message() const { return error ? QString::fromUtf8(error->message) : QString(); }
    bool cancelled() const
    {
        return secret().g_error_matches(error, secret().g_io_error_quark(), G_IO_ERROR_CANCELLED);
    }
    bool locked() const
    {
        return secret().g_error_matches(error, secret().secret_error_get_quark(), SECRET_ERROR_IS_LOCKED);
    }
};

// One request shared between the worker that runs it and the store that
// waits for it. The store may go away first; the worker then finishes alone.
struct Job {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool prompting = false;
    bool timedOut = false;
    CredentialAnswer answer;
    // Cleared by the store when it goes away; read and used under the mutex,
    // so the store cannot be destroyed while the worker posts to it.
    QObject* receiver = nullptr;
    std::function<void(QObject*)> postFinished;
    std::function<void(QObject*)> postPrompting;
    GCancellable* cancellable = secret().g_cancellable_new();

    ~Job() { secret().g_object_unref(cancellable); }

    CredentialAnswer failure(const ErrorGuard& guard)
    {
        std::lock_guard lock(mutex);
        if (timedOut && guard.cancelled())
            return {CredentialAnswer::Outcome::NotAnswering, {}, guard.message()};
        return {CredentialAnswer::Outcome::Unreachable, {}, guard.message()};
    }
};

using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

Attributes attributesFor(const QByteArray& setting)
{
    return Attributes(secret().secret_attributes_build(
        storeSchema(), "application", applicationAttribute, "setting", setting.constData(), nullptr));
}

Service connectService(Job& job, CredentialAnswer& failed)
{
    ErrorGuard guard;
    Service service(secret().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, job.cancellable, &guard.error));
    if (!service)
        failed = job.failure(guard);
    return service;
}

// Two items can answer one look-up: one the program stored and one stored by
// hand without its schema name. The one written last is the one the user
// meant. The Secret Service promises no order of its own, and keeps times in
// whole seconds: within one second, its order stands.
SecretItem* newestOf(GList* items)
{
    SecretItem* newest = nullptr;
    guint64 newestTime = 0;
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        const guint64 time = secret().secret_item_get_modified(item);
        if (!newest || time > newestTime) {
            newest = item;
            newestTime = time;
        }
    }
    return newest;
}

CredentialAnswer runLookup(Job& job, const QByteArray& setting)
{
    CredentialAnswer failed;
    const Service service = connectService(job, failed);
    if (!service)
        return failed;

    const Attributes attributes = attributesFor(setting);
    ErrorGuard guard;
    // Locked items are listed too (their attributes are not secret), which
    // tells "locked" apart from "nothing stored".
    const std::unique_ptr<GList, ItemListFree> items(secret().secret_service_search_sync(
        service.get(), lookupSchema(), attributes.get(), SECRET_SEARCH_ALL, job.cancellable, &guard.error));
    if (guard.error)
        return job.failure(guard);
    if (!items)
        return {CredentialAnswer::Outcome::NotStored, {}, {}};

    SecretItem* item = newestOf(items.get());
    if (secret().secret_item_get_locked(item)) {
        {
            std::lock_guard lock(job.mutex);
            job.prompting = true;
            if (job.receiver)
                job.postPrompting(job.receiver);
        }
        job.changed.notify_all();
        GList one{item, nullptr, nullptr};
        ErrorGuard unlockGuard;
        const gint unlocked
            = secret().secret_service_unlock_sync(service.get(), &one, job.cancellable, nullptr, &unlockGuard.error);
        {
            std::lock_guard lock(job.mutex);
            job.prompting = false;
        }
        if (unlocked <= 0)
            return {CredentialAnswer::Outcome::Locked, {}, unlockGuard.message()};
    }

    ErrorGuard loadGuard;
    if (!secret().secret_item_load_secret_sync(item, job.cancellable, &loadGuard.error))
        return job.failure(loadGuard);
    const std::unique_ptr<SecretValue, ValueUnref> value(secret().secret_item_get_secret(item));
    if (!value)
        return {CredentialAnswer::Outcome::Locked, {}, {}};
    return {CredentialAnswer::Outcome::Found, QString::fromUtf8(secret().secret_value_get_text(value.get())), {}};
}

CredentialAnswer runStore(Job& job, const QByteArray& setting, const QByteArray& label, const QByteArray& text)
{
    CredentialAnswer failed;
    const Service service = connectService(job, failed);
    if (!service)
        return failed;
    const Attributes attributes = attributesFor(setting);
    const std::unique_ptr<SecretValue, ValueUnref> value(
        secret().secret_value_new(text.constData(), text.size(), "text/plain"));
    ErrorGuard guard;
    if (!secret().secret_service_store_sync(service.get(), storeSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
            label.constData(), value.get(), job.cancellable, &guard.error)) {
        if (guard.locked())
            return {CredentialAnswer::Outcome::Locked, {}, guard.message()};
        return job.failure(guard);
    }
    return {CredentialAnswer::Outcome::Stored, {}, {}};
}

CredentialAnswer runRemove(Job& job, const QByteArray& setting)
{
    CredentialAnswer failed;
    const Service service = connectService(job, failed);
    if (!service)
        return failed;
    const Attributes attributes = attributesFor(setting);
    ErrorGuard guard;
    // False without an error when nothing matched, which is what was asked.
    secret().secret_service_clear_sync(service.get(), lookupSchema(), attributes.get(), job.cancellable, &guard.error);
    if (guard.error) {
        if (guard.locked())
            return {CredentialAnswer::Outcome::Locked, {}, guard.message()};
        return job.failure(guard);
    }
    return {CredentialAnswer::Outcome::Removed, {}, {}};
}

class SecretServiceStore final : public CredentialStore {
public:
    ~SecretServiceStore() override
    {
        for (const std::shared_ptr<Job>& job : jobs_) {
            std::lock_guard lock(job->mutex);
            job->receiver = nullptr;
            secret().g_cancellable_cancel(job->cancellable);
        }
    }

    void lookup(const QString& key, Done done) override
    {
        run(std::move(done), [setting = key.toUtf8()](Job& job) { return runLookup(job, setting); });
    }

    void store(const QString& key, const QString& label, const QString& secret, Done done) override
    {
        run(std::move(done),
            [setting = key.toUtf8(), labelText = label.toUtf8(), secretText = secret.toUtf8()](
                Job& job) { return runStore(job, setting, labelText, secretText); });
    }

    void remove(const QString& key, Done done) override
    {
        run(std::move(done), [setting = key.toUtf8()](Job& job) { return runRemove(job, setting); });
    }

private:
    template <typename Work> void run(Done done, Work work)
    {
        // Without libsecret there is no way to the store, as without a
        // session bus: the same answer, at once.
        if (!loaded().api) {
            done({CredentialAnswer::Outcome::Unreachable, {}, loaded().failure});
            return;
        }
        auto job = std::make_shared<Job>();
        job->receiver = this;
        job->postPrompting = [](QObject* receiver) {
            auto* store = static_cast<SecretServiceStore*>(receiver);
            QMetaObject::invokeMethod(
                store, [store] { emit store->unlockRequested(); }, Qt::QueuedConnection);
        };
        job->postFinished = [job = std::weak_ptr<Job>(job), done](QObject* receiver) {
            auto* store = static_cast<SecretServiceStore*>(receiver);
            QMetaObject::invokeMethod(
                store, [store, job, done] { store->deliver(job.lock(), done); }, Qt::QueuedConnection);
        };
        jobs_.push_back(job);

        std::thread([job, work] {
            CredentialAnswer answer = work(*job);
            std::lock_guard lock(job->mutex);
            job->answer = std::move(answer);
            job->finished = true;
            job->changed.notify_all();
            if (job->receiver)
                job->postFinished(job->receiver);
        }).detach();

        std::unique_lock lock(job->mutex);
        job->changed.wait_for(lock, quickWait, [&] { return job->finished || job->prompting; });
        if (job->finished) {
            // The queued delivery finds the job gone and does nothing.
            job->receiver = nullptr;
            const CredentialAnswer answer = job->answer;
            lock.unlock();
            forget(job.get());
            done(answer);
            return;
        }
        lock.unlock();
        QTimer::singleShot(answerTimeout - quickWait, this, [job] {
            std::lock_guard lock(job->mutex);
            if (job->finished || job->prompting)
                return;
            job->timedOut = true;
            secret().g_cancellable_cancel(job->cancellable);
        });
    }

    void deliver(const std::shared_ptr<Job>& job, const Done& done)
    {
        if (!job || !forget(job.get()))
            return;
        CredentialAnswer answer;
        {
            std::lock_guard lock(job->mutex);
            answer = job->answer;
        }
        done(answer);
    }

    // False when the job had already been delivered.
    bool forget(Job* job)
    {
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
            if (it->get() == job) {
                jobs_.erase(it);
                return true;
            }
        }
        return false;
    }

    std::vector<std::shared_ptr<Job>> jobs_;
};

} // namespace

std::unique_ptr<CredentialStore> platformCredentialStore() { return std::make_unique<SecretServiceStore>(); }
