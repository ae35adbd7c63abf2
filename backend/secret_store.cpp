/*
 * Stores, reads and deletes one text per key in the desktop keyring through libsecret's blocking
 * calls. Each public operation starts with find, which opens a new client, searches by the service
 * and account attributes and fails if a match is locked. What follows depends on the number of
 * matches: get accepts none or one, set updates a single entry and otherwise clears and creates,
 * remove deletes them all. GLib errors pass through classify and leave as a short label.
 */
#include "backend/secret_store.hpp"

#include "core/base/owned.hpp"
#include "core/text/utf8.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace ov::backend {

namespace {

constexpr const char* kServiceName = "Orvane";
constexpr const char* kItemLabel = "Orvane sign-in";

// Matched by its attributes alone, so entries written by any schema name are found.
const SecretSchema kSchema = {
    "org.orvane.SignIn",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

using Error = Owned<GError, g_error_free>;
using Service = Owned<SecretService, g_object_unref>;
using Collection = Owned<SecretCollection, g_object_unref>;
using Attributes = Owned<GHashTable, g_hash_table_unref>;
using Value = Owned<SecretValue, secret_value_unref>;

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }
using Items = Owned<GList, free_items>;

// Accepts null, which counts as Platform. Only libsecret's own IS_LOCKED code yields Locked;
// errors of other domains that are not about permissions, such as a D-Bus service that cannot be
// reached, end up as Platform.
KeyringError classify(const GError* error)
{
    const std::string message = error ? error->message : "unknown keyring failure";
    if (!error)
        return {KeyringError::Kind::Platform, message};
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            return {KeyringError::Kind::Locked, message};
        if (error->code == SECRET_ERROR_PROTOCOL || error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            return {KeyringError::Kind::Platform, message};
        return {KeyringError::Kind::Other, message};
    }
    if (error->domain == G_DBUS_ERROR &&
        (error->code == G_DBUS_ERROR_ACCESS_DENIED || error->code == G_DBUS_ERROR_AUTH_FAILED))
        return {KeyringError::Kind::NoAccess, message};
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_PERMISSION_DENIED)
        return {KeyringError::Kind::NoAccess, message};
    return {KeyringError::Kind::Platform, message};
}

// The error's message goes no further than this: the label is made from the kind alone, so callers
// can tell failures apart only by the four labels.
std::unexpected<std::string> failure(const GError* error) { return std::unexpected(keyring_status_label(classify(error))); }
std::unexpected<std::string> failure(KeyringError::Kind kind, std::string message)
{
    return std::unexpected(keyring_status_label({kind, std::move(message)}));
}

// A client of its own per call: no state is kept between calls, and nothing in
// it unlocks or prompts.
struct Client {
    Service service;
};

KeyringResult<Client> connect()
{
    GError* raw = nullptr;
    Client client{Service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw))};
    Error error(raw);
    if (!client.service)
        return failure(error.get());
    return client;
}

Attributes attributes_for(const std::string& key)
{
    return Attributes(secret_attributes_build(&kSchema, "service", kServiceName, "account", key.c_str(), nullptr));
}

// Every entry of the key, locked ones included; their secrets loaded where unlocked.
struct Entries {
    // Declared first so that it is destroyed last, after the items that came from it. `items`
    // holds borrowed pointers, valid only while `owner` keeps the list; moving the struct leaves
    // them valid because the list's contents stay where they are.
    Client client;
    Items owner;
    std::vector<SecretItem*> items;
};

KeyringResult<Entries> find(const std::string& key)
{
    auto client = connect();
    if (!client)
        return std::unexpected(client.error());
    Entries found{std::move(*client), nullptr, {}};
    GError* raw = nullptr;
    Attributes attributes = attributes_for(key);
    found.owner.reset(secret_service_search_sync(
        found.client.service.get(), &kSchema, attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw));
    Error error(raw);
    // A null list is also what a search without matches returns, so the error alone decides
    // whether the search failed.
    if (error)
        return failure(error.get());
    for (GList* at = found.owner.get(); at; at = at->next)
        found.items.push_back(static_cast<SecretItem*>(at->data));
    // One locked match fails the whole lookup, even when others are unlocked. get, set and remove
    // all pass through here, so none of them changes anything in that case.
    if (std::ranges::any_of(found.items, [](SecretItem* item) { return secret_item_get_locked(item); }))
        return failure(KeyringError::Kind::Locked, "the keyring entry is locked");
    return found;
}

KeyringResult<void> delete_all(const std::vector<SecretItem*>& items)
{
    for (SecretItem* item : items) {
        GError* raw = nullptr;
        const bool deleted = secret_item_delete_sync(item, nullptr, &raw);
        Error error(raw);
        // An entry that vanished between the search and this call counts as deleted. Any other
        // failure stops the loop, with the entries before it already gone.
        if (!deleted && !(error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT))
            return failure(error.get());
    }
    return {};
}

KeyringResult<void> create(Client& client, const std::string& key, const std::string& text)
{
    GError* raw = nullptr;
    Collection collection(secret_collection_for_alias_sync(client.service.get(), SECRET_COLLECTION_DEFAULT,
                                                           SECRET_COLLECTION_NONE, nullptr, &raw));
    Error error(raw);
    // The lookup can return null without an error when no collection has the default alias, so
    // that case needs a message of its own.
    if (!collection)
        return error ? failure(error.get()) : failure(KeyringError::Kind::Platform, "no default keyring collection");
    // Writing into a locked collection would make the service prompt for its password.
    if (secret_collection_get_locked(collection.get()))
        return failure(KeyringError::Kind::Locked, "the default collection is locked");
    Attributes attributes = attributes_for(key);
    Value value(secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain"));
    // GLib expects the error pointer to be null on entry, so it is cleared before its second use.
    raw = nullptr;
    Owned<SecretItem, g_object_unref> item(secret_item_create_sync(collection.get(), &kSchema, attributes.get(),
                                                                  kItemLabel, value.get(), SECRET_ITEM_CREATE_REPLACE,
                                                                  nullptr, &raw));
    error.reset(raw);
    if (!item)
        return failure(error.get());
    return {};
}

} // namespace

std::string keyring_status_label(const KeyringError& error)
{
    switch (error.kind) {
    case KeyringError::Kind::Locked: return "locked";
    case KeyringError::Kind::Platform: return "unavailable";
    case KeyringError::Kind::NoAccess: return "no access";
    case KeyringError::Kind::Other: return "other";
    }
    return "other";
}

KeyringResult<std::optional<std::string>> KeyringSecretStore::get(const std::string& key)
{
    auto found = find(key);
    if (!found)
        return std::unexpected(found.error());
    const auto* items = &found->items;
    if (items->empty())
        return std::optional<std::string>{};
    if (items->size() > 1)
        return failure(KeyringError::Kind::Other, "more than one keyring entry for the key");
    Value value(secret_item_get_secret(items->front()));
    if (!value)
        return failure(KeyringError::Kind::Other, "the keyring entry holds no secret");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Built from the reported length, not up to the first zero byte, so a secret with embedded
    // zeros is kept whole. A null pointer gives an empty text.
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    if (!ov::text::is_valid_utf8(text))
        return failure(KeyringError::Kind::Other, "the keyring entry is not text");
    return std::optional(std::move(text));
}

KeyringResult<void> KeyringSecretStore::set(const std::string& key, const std::string& text)
{
    auto found = find(key);
    if (!found)
        return std::unexpected(found.error());
    const auto* items = &found->items;
    // A single entry gets its new secret in place and is never deleted. With none, delete_all has
    // nothing to do and create adds the first; with three, all three are deleted before one is
    // created.
    if (items->size() == 1) {
        GError* raw = nullptr;
        Value value(secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain"));
        const bool stored = secret_item_set_secret_sync(items->front(), value.get(), nullptr, &raw);
        Error error(raw);
        return stored ? KeyringResult<void>{} : failure(error.get());
    }
    // Duplicates would make later reads ambiguous: one entry replaces them all.
    if (auto removed = delete_all(*items); !removed)
        return removed;
    return create(found->client, key, text);
}

KeyringResult<void> KeyringSecretStore::remove(const std::string& key)
{
    auto found = find(key);
    if (!found)
        return std::unexpected(found.error());
    const auto* items = &found->items;
    // An empty list passes through the loop untouched and gives success, which is how removing an
    // absent key succeeds.
    return delete_all(*items);
}

} // namespace ov::backend
