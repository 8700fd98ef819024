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

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How long the caller waits for the answer before the request goes on in the
// background. A healthy store answers in milliseconds.
constexpr auto quickWait = 1000ms;
// Past this the store counts as not answering and the request is cancelled,
// unless its unlock prompt is up: a person may take their time to answer it.
constexpr auto answerTimeout = 5000ms;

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

template <typename T, void (*Free)(T*)> struct GPtr {
    T* p = nullptr;
    GPtr() = default;
    explicit GPtr(T* value)
        : p(value)
    {
    }
    GPtr(const GPtr&) = delete;
    GPtr& operator=(const GPtr&) = delete;
    ~GPtr()
    {
        if (p)
            Free(p);
    }
};

void unrefObject(GObject* o) { g_object_unref(o); }
void unrefValue(SecretValue* v) { secret_value_unref(v); }
void freeItemList(GList* l) { g_list_free_full(l, g_object_unref); }

struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard()
    {
        if (error)
            g_error_free(error);
    }
    QString message() const { return error ? QString::fromUtf8(error->message) : QString(); }
    bool cancelled() const { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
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
    GCancellable* cancellable = g_cancellable_new();

    ~Job() { g_object_unref(cancellable); }

    CredentialAnswer failure(const ErrorGuard& guard)
    {
        std::lock_guard lock(mutex);
        if (timedOut && guard.cancelled())
            return {CredentialAnswer::Outcome::NotAnswering, {}, guard.message()};
        return {CredentialAnswer::Outcome::Unreachable, {}, guard.message()};
    }
};

GHashTable* attributesFor(const QByteArray& setting)
{
    return secret_attributes_build(
        schema(), "application", applicationAttribute, "setting", setting.constData(), nullptr);
}

SecretService* connectService(Job& job, CredentialAnswer& failed)
{
    ErrorGuard guard;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, job.cancellable, &guard.error);
    if (!service)
        failed = job.failure(guard);
    return service;
}

CredentialAnswer runLookup(Job& job, const QByteArray& setting)
{
    CredentialAnswer failed;
    GPtr<GObject, unrefObject> service(G_OBJECT(connectService(job, failed)));
    if (!service.p)
        return failed;

    GPtr<GHashTable, g_hash_table_unref> attributes(attributesFor(setting));
    ErrorGuard guard;
    // Locked items are listed too (their attributes are not secret), which
    // tells "locked" apart from "nothing stored".
    GPtr<GList, freeItemList> items(secret_service_search_sync(
        SECRET_SERVICE(service.p), schema(), attributes.p, SECRET_SEARCH_ALL, job.cancellable, &guard.error));
    if (guard.error)
        return job.failure(guard);
    if (!items.p)
        return {CredentialAnswer::Outcome::NotStored, {}, {}};

    auto* item = SECRET_ITEM(items.p->data);
    if (secret_item_get_locked(item)) {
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
            = secret_service_unlock_sync(SECRET_SERVICE(service.p), &one, job.cancellable, nullptr, &unlockGuard.error);
        {
            std::lock_guard lock(job.mutex);
            job.prompting = false;
        }
        if (unlocked <= 0)
            return {CredentialAnswer::Outcome::Locked, {}, unlockGuard.message()};
    }

    ErrorGuard loadGuard;
    if (!secret_item_load_secret_sync(item, job.cancellable, &loadGuard.error))
        return job.failure(loadGuard);
    SecretValue* value = secret_item_get_secret(item);
    if (!value)
        return {CredentialAnswer::Outcome::Locked, {}, {}};
    const QString text = QString::fromUtf8(secret_value_get_text(value));
    secret_value_unref(value);
    return {CredentialAnswer::Outcome::Found, text, {}};
}

CredentialAnswer runStore(Job& job, const QByteArray& setting, const QByteArray& label, const QByteArray& secret)
{
    CredentialAnswer failed;
    GPtr<GObject, unrefObject> service(G_OBJECT(connectService(job, failed)));
    if (!service.p)
        return failed;
    GPtr<GHashTable, g_hash_table_unref> attributes(attributesFor(setting));
    GPtr<SecretValue, unrefValue> value(secret_value_new(secret.constData(), secret.size(), "text/plain"));
    ErrorGuard guard;
    if (!secret_service_store_sync(SECRET_SERVICE(service.p), schema(), attributes.p, SECRET_COLLECTION_DEFAULT,
            label.constData(), value.p, job.cancellable, &guard.error)) {
        if (g_error_matches(guard.error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
            return {CredentialAnswer::Outcome::Locked, {}, guard.message()};
        return job.failure(guard);
    }
    return {CredentialAnswer::Outcome::Stored, {}, {}};
}

class SecretServiceStore final : public CredentialStore {
public:
    ~SecretServiceStore() override
    {
        for (const std::shared_ptr<Job>& job : jobs_) {
            std::lock_guard lock(job->mutex);
            job->receiver = nullptr;
            g_cancellable_cancel(job->cancellable);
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

private:
    template <typename Work> void run(Done done, Work work)
    {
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
            g_cancellable_cancel(job->cancellable);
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
