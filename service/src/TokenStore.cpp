/*
 * Keeps one access token across runs, in the desktop's Secret Service when that answers and in the
 * settings file otherwise. Loading goes to these stores once and then answers from a cache in
 * memory; storing updates the cache first and then the stores. The public functions share one
 * state and hold its mutex for their whole length, so a slow Secret Service also holds up other
 * threads that ask for the token. Each asynchronous library call is turned into a blocking one
 * with a time limit.
 */
#include "service/TokenStore.h"

#include <settings/SettingsKeys.h>
#include <settings/SettingsStore.h>

#include <juce_events/juce_events.h>

#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace service::tokenstore {

namespace {

// How long the Secret Service may take before the settings file is used instead.
constexpr auto kSecretServiceWait = std::chrono::milliseconds(1500);

const SecretSchema* schema() {
    static const SecretSchema value = {
        "com.varnu.stems.AccessToken",
        SECRET_SCHEMA_NONE,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &value;
}
// Storing, lookup and clearing all match on this attribute value; after a change, tokens stored
// under the old one would no longer be found.
constexpr const char* kApplication = "VARNU STEMS 2";

enum class Availability { unknown, available, unavailable };

struct State {
    std::mutex lock;
    Availability secretService = Availability::unknown;
    // Empty optional: not loaded yet. An empty string is a known "no token" and is not looked up
    // again.
    std::optional<juce::String> cached;
    bool lastUsedSecretService = false;
    bool memoryOnly = false;
};

State& state() {
    static State value;
    return value;
}

// One asynchronous Secret Service call on a private main context, given up after the wait. The
// call's record lives on the heap so that a callback that comes after the give-up finds it.
struct Call {
    bool finished = false;
    bool ok = false;
    bool found = false;
    juce::String password;
};

enum class Op { store, lookup, clear };

void onFinished(GObject*, GAsyncResult* result, gpointer data, Op op) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    if (op == Op::store) {
        call->ok = secret_password_store_finish(result, &error) != FALSE;
    } else if (op == Op::clear) {
        // The return value tells whether an item was removed, so clearing when nothing is stored
        // would look like a failure; only the error decides.
        secret_password_clear_finish(result, &error);
        call->ok = error == nullptr;
    } else {
        gchar* password = secret_password_lookup_finish(result, &error);
        // No error and a null password is a valid answer: the service works but holds no token.
        // That is why ok and found are separate.
        call->ok = error == nullptr;
        call->found = password != nullptr;
        if (password != nullptr) {
            call->password = juce::String::fromUTF8(password);
            secret_password_free(password);
        }
    }
    if (error != nullptr)
        g_error_free(error);
    call->finished = true;
}

bool secretServiceMayAnswer() {
    // Without a session bus there is no Secret Service; and no bus is to be started for it.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus != nullptr && bus[0] != '\0';
}

// Runs one call; false when the Secret Service did not answer in time or failed.
bool callSecretService(Op op, const juce::String& token, Call& out) {
    GMainContext* context = g_main_context_new();
    // The library delivers its callback to the context that is the thread's default when the call
    // starts. With the private one pushed first, the loop below can run the callback itself,
    // without the application's main loop.
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    auto* call = new Call();
    if (op == Op::store)
        secret_password_store(
            schema(), SECRET_COLLECTION_DEFAULT, "VARNU STEMS access token", token.toRawUTF8(), cancellable,
            [](GObject* o, GAsyncResult* r, gpointer d) { onFinished(o, r, d, Op::store); }, call, "application",
            kApplication, nullptr);
    else if (op == Op::clear)
        secret_password_clear(
            schema(), cancellable, [](GObject* o, GAsyncResult* r, gpointer d) { onFinished(o, r, d, Op::clear); },
            call, "application", kApplication, nullptr);
    else
        secret_password_lookup(
            schema(), cancellable, [](GObject* o, GAsyncResult* r, gpointer d) { onFinished(o, r, d, Op::lookup); },
            call, "application", kApplication, nullptr);

    const auto deadline = std::chrono::steady_clock::now() + kSecretServiceWait;
    bool timedOut = false;
    while (!call->finished) {
        if (!timedOut && std::chrono::steady_clock::now() > deadline) {
            timedOut = true;
            g_cancellable_cancel(cancellable);
        }
        // The cancelled call gets one more second to report back. With the 1500 ms wait, the
        // caller is released after about 2500 ms at the latest.
        if (timedOut && std::chrono::steady_clock::now() > deadline + std::chrono::seconds(1))
            break;
        // Does not block, so the deadlines are still checked while nothing arrives.
        if (!g_main_context_iteration(context, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool finished = call->finished;
    if (finished) {
        out = *call;
        delete call;
    } // else: left for a late callback, which only writes into it
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    // An answer that comes after the cancellation counts as a failure, even if the call itself
    // succeeded.
    return finished && !timedOut && out.ok;
}

void writeToSettings(const juce::String& token) {
    juce::SharedResourcePointer<SettingsStore> store;
    store->getUserSettings()->setValue(settings::lastAccessToken, token);
}

juce::String readFromSettings() {
    juce::SharedResourcePointer<SettingsStore> store;
    return store->getUserSettings()->getValue(settings::lastAccessToken);
}

} // namespace

void store(const juce::String& token) {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.lock);
    // Set before the early return, so load() gives back the new token in memory-only mode too.
    s.cached = token;
    if (s.memoryOnly)
        return;
    bool inSecretService = false;
    if (s.secretService != Availability::unavailable && secretServiceMayAnswer()) {
        Call call;
        // An empty token means logged out: the item is removed instead of an empty password being
        // stored.
        inSecretService = callSecretService(token.isEmpty() ? Op::clear : Op::store, token, call);
        // One failure or timeout rules the Secret Service out until resetForTesting(), so later
        // calls go straight to the settings file instead of waiting again.
        s.secretService = inSecretService ? Availability::available : Availability::unavailable;
    }
    s.lastUsedSecretService = inSecretService;
    // The file keeps the token only when the Secret Service could not; otherwise an old copy there
    // is emptied.
    writeToSettings(inSecretService ? juce::String() : token);
}

juce::String load() {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.lock);
    if (s.cached.has_value())
        return *s.cached;
    juce::String token;
    bool found = false;
    if (s.secretService != Availability::unavailable && secretServiceMayAnswer()) {
        Call call;
        const bool answered = callSecretService(Op::lookup, {}, call);
        s.secretService = answered ? Availability::available : Availability::unavailable;
        if (answered && call.found) {
            token = call.password;
            found = true;
        }
    }
    s.lastUsedSecretService = found;
    // Also reached when the Secret Service answered but had no item, since an earlier store() may
    // have fallen back to the file.
    if (!found)
        token = readFromSettings();
    s.cached = token;
    return token;
}

bool usedSecretService() {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.lock);
    return s.lastUsedSecretService;
}

// From here on store() writes to neither place. The empty cache makes load() return no token
// instead of reading one kept earlier, which stays where it is stored.
void keepInMemoryOnly() {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.lock);
    s.memoryOnly = true;
    s.cached = juce::String();
    s.lastUsedSecretService = false;
}

void resetForTesting() {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.lock);
    // Makes the next load() read the stores again, as a fresh process would.
    s.cached.reset();
    s.secretService = Availability::unknown;
    s.memoryOnly = false;
}

} // namespace service::tokenstore
