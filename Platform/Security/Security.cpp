/*
 * Implements the keychain calls on the Secret Service through libsecret, with the service's
 * default collection as the one keychain. The public functions turn their arguments into a map of
 * text attributes, which AddItem, FindItems and FindFirst use to create or match items; results go
 * back as Core Foundation objects that own a libsecret item. Each blocking request gets its own
 * Deadline, and errors are reduced to keychain status codes. Passwords and attribute values handed
 * to callers come from NewBytes and must return through SecKeychainItemFreeContent.
 */
#include "Security/Security.h"

#include "CoreFoundation/CFInternal.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long one request to the Secret Service may take, and an unlock, where
// a person may be answering the service's own prompt.
constexpr std::chrono::seconds kServicePatience{4};
// Applies to the unlock request in LockOrUnlock; the other requests here keep the short limit.
constexpr std::chrono::seconds kUnlockPatience{120};

// The cancellable of one request to the Secret Service, cancelled once its
// time is up: a service that stopped answering fails the request with the
// keychain's status in seconds, instead of holding the caller (the main
// thread too) through D-Bus's own time-outs. Woken by the request's end or
// the deadline.
class Deadline {
public:
    // Meant to be passed as a temporary: it lives until the end of the full expression, which is
    // exactly as long as the synchronous call it guards. The thread starts in the constructor's
    // body, when the mutex, the condition and the flag it uses already exist.
    explicit Deadline(std::chrono::seconds limit = kServicePatience) : cancellable_(g_cancellable_new()) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate covers a request that ends before this thread begins to wait, as well
            // as spurious wake-ups. wait_for gives false just when the limit has passed with done_
            // still unset, and then the request is cancelled.
            if (!ended_.wait_for(lock, limit, [this] { return done_; }))
                g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            // The flag changes under the mutex, so the watcher cannot miss it between testing the
            // predicate and going to sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        // Joined before the unref below, because the watcher may still be cancelling the object.
        // After the notification the join is short, so a quick request does not wait out its
        // limit.
        watcher_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    operator GCancellable*() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;
};

// Type IDs of the two reference kinds (outside Core Foundation's own list).
constexpr CFTypeID kKeychainItemTypeID = 0x130;
constexpr CFTypeID kKeychainSearchTypeID = 0x131;

// Takes over the caller's reference to the libsecret item instead of adding one, and drops it when
// the object is destroyed. Code that keeps its own reference must add one first, as
// SecKeychainSearchCopyNext does.
struct KeychainItem final : CFObject {
    KeychainItem(SecretItem* i, SecItemClass c) : CFObject(kKeychainItemTypeID), item(i), itemClass(c) {}
    ~KeychainItem() override { g_object_unref(item); }
    std::string Describe() const override { return "<SecKeychainItem>"; }
    SecretItem* item;
    SecItemClass itemClass;
};

// A finished result list with a read position. It owns a reference to each item, including those
// already handed out, until the search object itself is released.
struct KeychainSearch final : CFObject {
    KeychainSearch() : CFObject(kKeychainSearchTypeID) {}
    ~KeychainSearch() override {
        for (SecretItem* i : items)
            g_object_unref(i);
    }
    std::string Describe() const override { return "<SecKeychainSearch>"; }
    std::vector<SecretItem*> items;
    size_t next = 0;
};

// Schemas of the items we create: every attribute a string, so that items
// made by other clients (which know no schema) read the same way.
const SecretSchema kInternetSchema = {"org.varnlode.InternetPassword",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"domain", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"path", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"port", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"authtype", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};

// Service and account are written when an item is added; description comes in later, through
// SecKeychainItemModifyAttributesAndData.
const SecretSchema kGenericSchema = {"org.varnlode.GenericPassword",
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

using Attributes = std::map<std::string, std::string>;

// A null pointer gives an empty string whatever the length says. Otherwise the length decides, so
// the text needs no terminator.
std::string Text(UInt32 length, const char* bytes) {
    return bytes == nullptr ? std::string() : std::string(bytes, length);
}

// A four-character code as its four characters; codes with unprintable bytes
// as 0x and eight hex digits.
std::string CodeText(FourCharCode code) {
    // The high byte comes first whatever the machine's byte order: 0x66747020 becomes "ftp ", with
    // its trailing space. Code 0 has unprintable bytes and becomes "0x00000000".
    char c[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    for (char ch : c) {
        if (ch < 0x20 || ch > 0x7E) {
            char hex[11];
            std::snprintf(hex, sizeof hex, "0x%08X", unsigned(code));
            return hex;
        }
    }
    return std::string(c, 4);
}

// Reverses both forms CodeText writes, told apart by their length of 4 or 10. Text of another
// shape, which other clients may store, gives 0.
FourCharCode CodeFromText(const std::string& text) {
    if (text.size() == 4)
        return FourCharCode((UInt8(text[0]) << 24) | (UInt8(text[1]) << 16) | (UInt8(text[2]) << 8) |
                            UInt8(text[3]));
    if (text.size() == 10 && text.compare(0, 2, "0x") == 0) {
        char* end = nullptr;
        unsigned long v = std::strtoul(text.c_str() + 2, &end, 16);
        // All eight digits must have been used: "0x12zz5678" stops at the z and is rejected.
        if (end == text.c_str() + 10)
            return FourCharCode(v);
    }
    return 0;
}

// A decimal port; anything else (or out of range) is no port.
UInt32 PortFromText(const std::string& text) {
    // Five digits are enough for 65535 and keep the sum far from overflowing; 99999 passes this
    // test and is turned down by the range check at the end.
    if (text.empty() || text.size() > 5)
        return 0;
    UInt32 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + UInt32(c - '0');
    }
    return v <= 65535 ? v : 0;
}

// Copies the attributes so the table can be released at once. An item without a table gives an
// empty map, which IsOfClass then counts as belonging to neither class.
Attributes ItemAttributes(SecretItem* item) {
    Attributes out;
    GHashTable* table = secret_item_get_attributes(item);
    if (table == nullptr)
        return out;
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value))
        out[static_cast<const char*>(key)] = static_cast<const char*>(value);
    g_hash_table_unref(table);
    return out;
}

// A missing attribute and an empty one look alike here; code that must tell them apart uses count
// on the map.
std::string Get(const Attributes& a, const char* name) {
    auto it = a.find(name);
    return it == a.end() ? std::string() : it->second;
}

// The authentication type of an item; items made by other clients carry
// none and count as the default type.
std::string AuthTypeOf(const Attributes& a) {
    std::string t = Get(a, "authtype");
    return t.empty() ? CodeText(kSecAuthenticationTypeDefault) : t;
}

// Tests for the presence of attributes and not for a schema name, so items stored by other clients
// qualify as well.
bool IsOfClass(const Attributes& a, SecItemClass itemClass) {
    if (itemClass == kSecInternetPasswordItemClass)
        return a.count("protocol") != 0 && a.count("server") != 0;
    return a.count("service") != 0;
}

// Keys and values are duplicated, and the table frees its copies. The caller releases the table
// with g_hash_table_unref, and the map may go away before it.
GHashTable* NewTable(const Attributes& a) {
    GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (const auto& [k, v] : a)
        g_hash_table_insert(t, g_strdup(k.c_str()), g_strdup(v.c_str()));
    return t;
}

OSStatus GetService(SecretService** out) {
    GError* error = nullptr;
    // The open session is what later lets secrets be transferred. On success the caller owns the
    // returned reference; on failure out is left untouched.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, Deadline(), &error);
    if (service == nullptr) {
        g_clear_error(&error);
        return errSecNotAvailable;
    }
    *out = service;
    return 0;
}

OSStatus GetDefaultCollection(SecretService* service, SecretCollection** out) {
    GError* error = nullptr;
    SecretCollection* c = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                           SECRET_COLLECTION_NONE, Deadline(), &error);
    if (c == nullptr) {
        // A null result without an error means the service answered but has no default collection.
        // With an error, the request itself failed. The error has to be looked at before it is
        // cleared.
        OSStatus status = error != nullptr ? errSecNotAvailable : errSecNoDefaultKeychain;
        g_clear_error(&error);
        return status;
    }
    *out = c;
    return 0;
}

// Null, meaning the default keychain, is the one value accepted; any other pointer is refused
// without being read.
OSStatus CheckKeychain(CFTypeRef keychain) {
    return keychain == nullptr ? 0 : errSecNoSuchKeychain;
}

// Items of the class whose attributes equal `exact` (a missing attribute
// counts as empty; the authentication type as the default), searched on the
// service with the non-empty values of `exact`. For a lookup, an item stored
// by another client without a port (its protocol's own) matches any port
// asked for, after the items of that very port; what counts as the same
// item when one is added matches exactly.
enum class Match { kLookup, kSameItem };
// Matches are appended to found, each with a reference the caller must drop, usually through
// ReleaseItems. Nothing is added when a failure is returned.
OSStatus FindItems(SecItemClass itemClass, const Attributes& exact, std::vector<SecretItem*>& found,
                   Match match = Match::kLookup) {
    SecretService* service = nullptr;
    if (OSStatus s = GetService(&service))
        return s;
    // The query just narrows the search; the loop below decides. Port and authentication type stay
    // out of it because an item lacking them may still match, and empty values because the service
    // would not return items that lack the attribute.
    Attributes query;
    for (const auto& [k, v] : exact)
        if (!v.empty() && k != "authtype" && k != "port")
            query[k] = v;
    GHashTable* table = NewTable(query);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL the service would give a single match. Neither unlocking nor
    // loading of secrets is asked for, so locked items are listed without a prompt and LoadSecret
    // fetches the password later.
    GList* list = secret_service_search_sync(service, nullptr, table, SECRET_SEARCH_ALL, Deadline(), &error);
    g_hash_table_unref(table);
    g_object_unref(service);
    // The error decides, not the list: a null list without an error is simply a search with no
    // matches.
    if (error != nullptr) {
        g_clear_error(&error);
        return errSecNotAvailable;
    }
    std::vector<SecretItem*> portless;
    for (GList* l = list; l != nullptr; l = l->next) {
        SecretItem* item = static_cast<SecretItem*>(l->data);
        Attributes a = ItemAttributes(item);
        bool keep = IsOfClass(a, itemClass), anyPort = false;
        for (const auto& [k, v] : exact) {
            if (!keep)
                break;
            std::string have = k == "authtype" ? AuthTypeOf(a) : Get(a, k.c_str());
            // Asked for port "21", a lookup keeps an item without a port but marks it as second
            // choice, while an item with port "2121" goes to the comparison and is dropped. For
            // kSameItem the absent port compares as empty and differs from "21".
            if (k == "port" && match == Match::kLookup && a.count("port") == 0 && !v.empty())
                anyPort = true;
            else
                keep = have == v;
        }
        // The reference that came with the list either moves into a vector or is dropped here,
        // which is why g_list_free below frees just the list cells.
        if (keep)
            (anyPort ? portless : found).push_back(item);
        else
            g_object_unref(item);
    }
    g_list_free(list);
    // FindFirst takes the front element, so this order makes the item of the exact port win over
    // one without a port.
    found.insert(found.end(), portless.begin(), portless.end());
    return 0;
}

void ReleaseItems(std::vector<SecretItem*>& items) {
    for (SecretItem* i : items)
        g_object_unref(i);
    items.clear();
}

// Bytes handed to the caller carry their length in front, so that freeing
// them can overwrite them first.
void* NewBytes(const void* bytes, size_t length) {
    // The block holds the length, the bytes and a zero byte that the length does not count. With
    // an 8-byte size_t, a 5-byte password takes 14 bytes and the caller's pointer lies 8 bytes
    // into the block.
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(size_t) + length + 1));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, &length, sizeof(size_t));
    // With length 0 the source may be null, which memcpy does not allow. The caller still gets a
    // non-null pointer, distinct from an allocation failure.
    if (length != 0)
        std::memcpy(block + sizeof(size_t), bytes, length);
    block[sizeof(size_t) + length] = 0;
    return block + sizeof(size_t);
}

// Accepts null or a pointer made by NewBytes. For another pointer, the bytes in front would be
// read as a length and the wrong address freed.
void FreeBytes(void* data) {
    if (data == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(data) - sizeof(size_t);
    size_t length;
    std::memcpy(&length, block, sizeof(size_t));
    // A plain memset just before free may be optimised away; explicit_bzero is not.
    explicit_bzero(data, length);
    std::free(block);
}

// The item's password, loaded from the service; a locked item answers
// errSecInteractionNotAllowed.
OSStatus LoadSecret(SecretItem* item, UInt32* length, void** data) {
    // When no password is wanted the service is not asked, so a reference to a locked item can
    // still be obtained.
    if (length == nullptr && data == nullptr)
        return 0;
    if (secret_item_get_locked(item))
        return errSecInteractionNotAllowed;
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, Deadline(), &error)) {
        g_clear_error(&error);
        // The item may have been locked after the check above, so its state is read again to tell
        // that case from a service that failed.
        return secret_item_get_locked(item) ? errSecInteractionNotAllowed : errSecNotAvailable;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr)
        return errSecInteractionNotAllowed;
    gsize n = 0;
    const gchar* bytes = secret_value_get(value, &n);
    // The keychain interface reports lengths in 32 bits; a longer secret is refused instead of
    // being cut short.
    if (n > 0xFFFFFFFFu) {
        secret_value_unref(value);
        return errSecDataTooLarge;
    }
    // Copied because the bytes belong to the SecretValue and go with it, and because the caller's
    // buffer needs the length prefix that FreeBytes reads.
    void* copy = NewBytes(bytes, n);
    secret_value_unref(value);
    if (copy == nullptr)
        return errSecAllocate;
    if (length != nullptr)
        *length = UInt32(n);
    if (data != nullptr)
        *data = copy;
    else
        FreeBytes(copy);
    return 0;
}

OSStatus AddItem(SecItemClass itemClass, const Attributes& key, const std::string& label,
                 UInt32 passwordLength, const void* passwordData, SecKeychainItemRef* itemRef) {
    if (passwordLength != 0 && passwordData == nullptr)
        return errSecParam;
    // The duplicate check compares the whole key, port included, and is a request of its own
    // before the item is created.
    std::vector<SecretItem*> existing;
    if (OSStatus s = FindItems(itemClass, key, existing, Match::kSameItem))
        return s;
    bool duplicate = !existing.empty();
    ReleaseItems(existing);
    if (duplicate)
        return errSecDuplicateItem;
    SecretService* service = nullptr;
    if (OSStatus s = GetService(&service))
        return s;
    SecretCollection* collection = nullptr;
    OSStatus status = GetDefaultCollection(service, &collection);
    g_object_unref(service);
    if (status != 0)
        return status;
    // A locked collection is reported instead of opened here; the caller can use SecKeychainUnlock
    // and try again.
    if (secret_collection_get_locked(collection)) {
        g_object_unref(collection);
        return errSecInteractionNotAllowed;
    }
    GHashTable* table = NewTable(key);
    // A null password can reach this point with length 0 alone and is stored as an empty one.
    SecretValue* value = secret_value_new(
        static_cast<const gchar*>(passwordData != nullptr ? passwordData : ""), passwordLength, "text/plain");
    GError* error = nullptr;
    const SecretSchema* schema =
        itemClass == kSecInternetPasswordItemClass ? &kInternetSchema : &kGenericSchema;
    // SECRET_ITEM_CREATE_NONE asks for no replacement of an item with equal attributes.
    SecretItem* item = secret_item_create_sync(collection, schema, table, label.c_str(), value,
                                               SECRET_ITEM_CREATE_NONE, Deadline(), &error);
    secret_value_unref(value);
    g_hash_table_unref(table);
    g_object_unref(collection);
    if (item == nullptr) {
        g_clear_error(&error);
        return errSecNotAvailable;
    }
    // The new item's reference moves into the KeychainItem, or is dropped if the caller wants
    // none. The cast goes through CFObject because AsItem later reads the reference as a CFObject
    // pointer.
    if (itemRef != nullptr)
        *itemRef =
            reinterpret_cast<SecKeychainItemRef>(static_cast<CFObject*>(new KeychainItem(item, itemClass)));
    else
        g_object_unref(item);
    return 0;
}

// The first item of the class matching `exact`: its password and a reference.
OSStatus FindFirst(SecItemClass itemClass, const Attributes& exact, UInt32* passwordLength,
                   void** passwordData, SecKeychainItemRef* itemRef) {
    // Length and buffer must be asked for together or not at all: a buffer without its length
    // could not be used, and a length without a buffer is refused too.
    if ((passwordLength == nullptr) != (passwordData == nullptr))
        return errSecParam;
    std::vector<SecretItem*> found;
    if (OSStatus s = FindItems(itemClass, exact, found))
        return s;
    if (found.empty())
        return errSecItemNotFound;
    SecretItem* item = found.front();
    // Taken out of the vector first, so that ReleaseItems drops the other matches and leaves this
    // reference alive.
    found.erase(found.begin());
    ReleaseItems(found);
    OSStatus status = LoadSecret(item, passwordLength, passwordData);
    // A reference is handed out just when the password part succeeded too. For a locked item whose
    // password is asked for, the caller gets the status and has nothing to release.
    if (status == 0 && itemRef != nullptr)
        *itemRef =
            reinterpret_cast<SecKeychainItemRef>(static_cast<CFObject*>(new KeychainItem(item, itemClass)));
    else
        g_object_unref(item);
    return status;
}

// The type is checked before the cast, so null or an object of another kind comes back as null,
// which the callers report as errSecInvalidItemRef.
KeychainItem* AsItem(SecKeychainItemRef ref) {
    return IsType(ref, kKeychainItemTypeID) ? static_cast<KeychainItem*>(const_cast<CFObject*>(AsObject(ref)))
                                            : nullptr;
}

// The attribute name of a tag in a class; nil when the class has none.
const char* AttributeName(SecItemClass itemClass, SecKeychainAttrType tag) {
    // Description and account exist in both classes and are settled first. The label is no
    // attribute in the Secret Service and gives null here, so callers that support it must test
    // for it beforehand.
    switch (tag) {
    case kSecDescriptionItemAttr:
        return "description";
    case kSecAccountItemAttr:
        return "account";
    default:
        break;
    }
    if (itemClass == kSecGenericPasswordItemClass)
        return tag == kSecServiceItemAttr ? "service" : nullptr;
    switch (tag) {
    case kSecServerItemAttr:
        return "server";
    case kSecSecurityDomainItemAttr:
        return "domain";
    case kSecPathItemAttr:
        return "path";
    case kSecPortItemAttr:
        return "port";
    case kSecProtocolItemAttr:
        return "protocol";
    case kSecAuthenticationTypeItemAttr:
        return "authtype";
    default:
        return nullptr;
    }
}

// The stored text of an attribute value given by a caller.
bool AttributeText(SecKeychainAttrType tag, const SecKeychainAttribute& attr, std::string& text) {
    // These three arrive as 4-byte numbers and must become the same text that
    // SecKeychainAddInternetPassword stores, or a search would miss its items: 21 becomes "21",
    // and a protocol code its four characters.
    if (tag == kSecPortItemAttr || tag == kSecProtocolItemAttr || tag == kSecAuthenticationTypeItemAttr) {
        if (attr.length != sizeof(UInt32) || attr.data == nullptr)
            return false;
        UInt32 v;
        // Copied bytewise, since the caller's pointer need not be aligned for a UInt32.
        std::memcpy(&v, attr.data, sizeof v);
        text = tag == kSecPortItemAttr ? std::to_string(v) : CodeText(v);
        return true;
    }
    text = Text(attr.length, static_cast<const char*>(attr.data));
    return true;
}

} // namespace

OSStatus SecKeychainAddInternetPassword(SecKeychainRef keychain, UInt32 serverNameLength,
                                        const char* serverName, UInt32 securityDomainLength,
                                        const char* securityDomain, UInt32 accountNameLength,
                                        const char* accountName, UInt32 pathLength, const char* path,
                                        UInt16 port, SecProtocolType protocol,
                                        SecAuthenticationType authenticationType, UInt32 passwordLength,
                                        const void* passwordData, SecKeychainItemRef* itemRef) {
    if (OSStatus s = CheckKeychain(keychain))
        return s;
    std::string server = Text(serverNameLength, serverName);
    std::string account = Text(accountNameLength, accountName);
    if (server.empty())
        return errSecParam;
    // All seven attributes are stored, empty ones included, and together they are the item's
    // identity. The same server and account with domain "realm" instead of an empty one is
    // therefore a second item.
    Attributes key{
        {"server", server},
        {"domain", Text(securityDomainLength, securityDomain)},
        {"account", account},
        {"path", Text(pathLength, path)},
        {"port", std::to_string(port)},
        {"protocol", CodeText(protocol)},
        {"authtype", CodeText(authenticationType ? authenticationType : kSecAuthenticationTypeDefault)}};
    // The label shown for the item joins server and account, for example "h.test (a)".
    return AddItem(kSecInternetPasswordItemClass, key, server + " (" + account + ")", passwordLength,
                   passwordData, itemRef);
}

OSStatus SecKeychainFindInternetPassword(CFTypeRef keychainOrArray, UInt32 serverNameLength,
                                         const char* serverName, UInt32 securityDomainLength,
                                         const char* securityDomain, UInt32 accountNameLength,
                                         const char* accountName, UInt32 pathLength, const char* path,
                                         UInt16 port, SecProtocolType protocol,
                                         SecAuthenticationType authenticationType, UInt32* passwordLength,
                                         void** passwordData, SecKeychainItemRef* itemRef) {
    if (OSStatus s = CheckKeychain(keychainOrArray))
        return s;
    Attributes exact;
    // An empty or zero argument is left out of the map and so does not restrict the search. A
    // lookup by server and account alone can match items with different ports, and the first match
    // is returned.
    auto put = [&](const char* name, std::string v) {
        if (!v.empty())
            exact[name] = std::move(v);
    };
    put("server", Text(serverNameLength, serverName));
    put("domain", Text(securityDomainLength, securityDomain));
    put("account", Text(accountNameLength, accountName));
    put("path", Text(pathLength, path));
    if (port != 0)
        put("port", std::to_string(port));
    if (protocol != 0)
        put("protocol", CodeText(protocol));
    if (authenticationType != 0)
        put("authtype", CodeText(authenticationType));
    return FindFirst(kSecInternetPasswordItemClass, exact, passwordLength, passwordData, itemRef);
}

OSStatus SecKeychainAddGenericPassword(SecKeychainRef keychain, UInt32 serviceNameLength,
                                       const char* serviceName, UInt32 accountNameLength,
                                       const char* accountName, UInt32 passwordLength,
                                       const void* passwordData, SecKeychainItemRef* itemRef) {
    if (OSStatus s = CheckKeychain(keychain))
        return s;
    std::string service = Text(serviceNameLength, serviceName);
    if (service.empty())
        return errSecParam;
    // The service must not be empty, but the account may be; an empty account is stored and counts
    // as a value when duplicates are sought.
    Attributes key{{"service", service}, {"account", Text(accountNameLength, accountName)}};
    return AddItem(kSecGenericPasswordItemClass, key, service, passwordLength, passwordData, itemRef);
}

OSStatus SecKeychainFindGenericPassword(CFTypeRef keychainOrArray, UInt32 serviceNameLength,
                                        const char* serviceName, UInt32 accountNameLength,
                                        const char* accountName, UInt32* passwordLength, void** passwordData,
                                        SecKeychainItemRef* itemRef) {
    if (OSStatus s = CheckKeychain(keychainOrArray))
        return s;
    std::string service = Text(serviceNameLength, serviceName);
    if (service.empty())
        return errSecParam;
    // Unlike the internet lookup, an empty account stays in the map as a condition. FindItems
    // leaves it out of the query but compares it afterwards, so an item with account "other" is
    // not returned for it.
    Attributes exact{{"service", service}, {"account", Text(accountNameLength, accountName)}};
    return FindFirst(kSecGenericPasswordItemClass, exact, passwordLength, passwordData, itemRef);
}

// Applies the attributes in list order and then the password, each as a separate request. The
// first failure ends the call, and changes already made stay in place. Label and description can
// be changed; other tags give errSecNoSuchAttr.
OSStatus SecKeychainItemModifyAttributesAndData(SecKeychainItemRef itemRef,
                                                const SecKeychainAttributeList* attrList, UInt32 length,
                                                const void* data) {
    KeychainItem* ref = AsItem(itemRef);
    if (ref == nullptr)
        return errSecInvalidItemRef;
    if (length != 0 && data == nullptr)
        return errSecParam;
    if (secret_item_get_locked(ref->item))
        return errSecInteractionNotAllowed;
    GError* error = nullptr;
    for (UInt32 i = 0; attrList != nullptr && i < attrList->count; ++i) {
        const SecKeychainAttribute& attr = attrList->attr[i];
        std::string text = Text(attr.length, static_cast<const char*>(attr.data));
        if (attr.tag == kSecLabelItemAttr) {
            if (!secret_item_set_label_sync(ref->item, text.c_str(), Deadline(), &error)) {
                g_clear_error(&error);
                return errSecInvalidItemRef;
            }
        } else if (attr.tag == kSecDescriptionItemAttr) {
            // Setting attributes replaces the whole set on the service. The current ones are read
            // first and sent back with the new description; sending the description alone would
            // lose server, account and the rest.
            Attributes a = ItemAttributes(ref->item);
            a["description"] = text;
            GHashTable* table = NewTable(a);
            gboolean ok = secret_item_set_attributes_sync(ref->item, nullptr, table, Deadline(), &error);
            g_hash_table_unref(table);
            if (!ok) {
                g_clear_error(&error);
                return errSecInvalidItemRef;
            }
        } else {
            return errSecNoSuchAttr;
        }
    }
    // Null data leaves the password as it is, while a non-null pointer with length 0 sets an empty
    // one.
    if (data != nullptr) {
        SecretValue* value = secret_value_new(static_cast<const gchar*>(data), length, "text/plain");
        gboolean ok = secret_item_set_secret_sync(ref->item, value, Deadline(), &error);
        secret_value_unref(value);
        if (!ok) {
            g_clear_error(&error);
            // If the item is not locked, the failure is reported as an invalid reference, the
            // status expected for an item deleted since the reference was made.
            return secret_item_get_locked(ref->item) ? errSecInteractionNotAllowed : errSecInvalidItemRef;
        }
    }
    return 0;
}

OSStatus SecKeychainItemCopyContent(SecKeychainItemRef itemRef, SecItemClass* itemClass,
                                    SecKeychainAttributeList* attrList, UInt32* length, void** outData) {
    KeychainItem* ref = AsItem(itemRef);
    if (ref == nullptr)
        return errSecInvalidItemRef;
    if (itemClass != nullptr)
        *itemClass = ref->itemClass;
    Attributes a = ItemAttributes(ref->item);
    // Clears all entries before the first one is filled. The error paths below free the whole
    // list, and without this pass they would free whatever the caller left in entries not yet
    // reached.
    for (UInt32 i = 0; attrList != nullptr && i < attrList->count; ++i) {
        SecKeychainAttribute& attr = attrList->attr[i];
        attr.length = 0;
        attr.data = nullptr;
    }
    for (UInt32 i = 0; attrList != nullptr && i < attrList->count; ++i) {
        SecKeychainAttribute& attr = attrList->attr[i];
        std::string text;
        bool present;
        if (attr.tag == kSecLabelItemAttr) {
            gchar* label = secret_item_get_label(ref->item);
            present = label != nullptr;
            text = label != nullptr ? label : "";
            g_free(label);
        } else {
            const char* name = AttributeName(ref->itemClass, attr.tag);
            if (name == nullptr) {
                SecKeychainItemFreeContent(attrList, nullptr);
                return errSecNoSuchAttr;
            }
            present = a.count(name) != 0;
            text = Get(a, name);
            // Reported even when the item has none stored, as the default type, in line with how
            // FindItems compares it.
            if (attr.tag == kSecAuthenticationTypeItemAttr) {
                present = true;
                text = AuthTypeOf(a);
            }
        }
        // An absent attribute is no error: its entry keeps null data and length 0. A stored but
        // empty one has length 0 with a non-null pointer.
        if (!present)
            continue;
        void* bytes;
        UInt32 n;
        if (attr.tag == kSecPortItemAttr || attr.tag == kSecProtocolItemAttr ||
            attr.tag == kSecAuthenticationTypeItemAttr) {
            // Turns the stored text back into the 4-byte form that AttributeText accepts: "21"
            // becomes the number 21 and "ftp " its code. Text that cannot be read gives 0.
            UInt32 v = attr.tag == kSecPortItemAttr ? PortFromText(text) : CodeFromText(text);
            bytes = NewBytes(&v, sizeof v);
            n = sizeof v;
        } else {
            bytes = NewBytes(text.data(), text.size());
            n = UInt32(text.size());
        }
        if (bytes == nullptr) {
            SecKeychainItemFreeContent(attrList, nullptr);
            return errSecAllocate;
        }
        attr.data = bytes;
        attr.length = n;
    }
    if (length != nullptr || outData != nullptr) {
        if (length == nullptr || outData == nullptr) {
            SecKeychainItemFreeContent(attrList, nullptr);
            return errSecParam;
        }
        // The password comes last. If it cannot be loaded, the attribute copies already made are
        // freed, so a failed call leaves the caller nothing to release.
        if (OSStatus s = LoadSecret(ref->item, length, outData)) {
            SecKeychainItemFreeContent(attrList, nullptr);
            return s;
        }
    }
    return 0;
}

// Wipes and frees the values in the list and the separate data buffer; either argument may be
// null. Entries are reset to null, so freeing the same list again does nothing, but the caller's
// own data pointer is left dangling.
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data) {
    for (UInt32 i = 0; attrList != nullptr && i < attrList->count; ++i) {
        FreeBytes(attrList->attr[i].data);
        attrList->attr[i].data = nullptr;
        attrList->attr[i].length = 0;
    }
    FreeBytes(data);
    return 0;
}

// Removes the stored item but not the reference, which the caller still has to release. Later
// changes through that reference fail.
OSStatus SecKeychainItemDelete(SecKeychainItemRef itemRef) {
    KeychainItem* ref = AsItem(itemRef);
    if (ref == nullptr)
        return errSecInvalidItemRef;
    GError* error = nullptr;
    if (!secret_item_delete_sync(ref->item, Deadline(), &error)) {
        g_clear_error(&error);
        return secret_item_get_locked(ref->item) ? errSecInteractionNotAllowed : errSecInvalidItemRef;
    }
    return 0;
}

// The whole search runs here, and SecKeychainSearchCopyNext just walks the result. Items added
// afterwards do not appear in it.
OSStatus SecKeychainSearchCreateFromAttributes(CFTypeRef keychainOrArray, SecItemClass itemClass,
                                               const SecKeychainAttributeList* attrList,
                                               SecKeychainSearchRef* searchRef) {
    if (OSStatus s = CheckKeychain(keychainOrArray))
        return s;
    if (searchRef == nullptr ||
        (itemClass != kSecInternetPasswordItemClass && itemClass != kSecGenericPasswordItemClass))
        return errSecParam;
    Attributes exact;
    for (UInt32 i = 0; attrList != nullptr && i < attrList->count; ++i) {
        const SecKeychainAttribute& attr = attrList->attr[i];
        const char* name = AttributeName(itemClass, attr.tag);
        std::string text;
        if (name == nullptr || !AttributeText(attr.tag, attr, text))
            return errSecNoSuchAttr;
        // A tag given twice keeps its last value. An empty value remains a condition and matches
        // items where the attribute is empty or missing.
        exact[name] = text;
    }
    auto* search = new KeychainSearch;
    // On failure the search object has not been handed out yet, so it is deleted directly.
    if (OSStatus s = FindItems(itemClass, exact, search->items)) {
        delete search;
        return s;
    }
    *searchRef = reinterpret_cast<SecKeychainSearchRef>(static_cast<CFObject*>(search));
    return 0;
}

OSStatus SecKeychainSearchCopyNext(SecKeychainSearchRef searchRef, SecKeychainItemRef* itemRef) {
    if (!IsType(searchRef, kKeychainSearchTypeID) || itemRef == nullptr)
        return errSecParam;
    auto* search = static_cast<KeychainSearch*>(const_cast<CFObject*>(AsObject(searchRef)));
    // The class is known from the search's items: they were filtered by it.
    while (search->next < search->items.size()) {
        // The position moves on before the item is returned, so each call gives the next one,
        // until errSecItemNotFound marks the end.
        SecretItem* item = search->items[search->next++];
        Attributes a = ItemAttributes(item);
        SecItemClass c = IsOfClass(a, kSecInternetPasswordItemClass) ? kSecInternetPasswordItemClass
                                                                     : kSecGenericPasswordItemClass;
        *itemRef = reinterpret_cast<SecKeychainItemRef>(
            static_cast<CFObject*>(new KeychainItem(SECRET_ITEM(g_object_ref(item)), c)));
        return 0;
    }
    return errSecItemNotFound;
}

// A locked keychain is a success with status 0; an unlocked one has the unlock, read and write
// bits set together. Neither case prompts the user.
OSStatus SecKeychainGetStatus(SecKeychainRef keychain, SecKeychainStatus* keychainStatus) {
    if (OSStatus s = CheckKeychain(keychain))
        return s;
    if (keychainStatus == nullptr)
        return errSecParam;
    SecretService* service = nullptr;
    if (OSStatus s = GetService(&service))
        return s;
    SecretCollection* collection = nullptr;
    OSStatus status = GetDefaultCollection(service, &collection);
    g_object_unref(service);
    if (status != 0)
        return status;
    *keychainStatus = secret_collection_get_locked(collection)
                          ? 0
                          : kSecUnlockStateStatus | kSecReadPermStatus | kSecWritePermStatus;
    g_object_unref(collection);
    return 0;
}

namespace {

// Shared by SecKeychainLock and SecKeychainUnlock: passes the default collection as a one-element
// list and judges the outcome by the error and by how many objects were changed.
OSStatus LockOrUnlock(bool lock) {
    SecretService* service = nullptr;
    if (OSStatus s = GetService(&service))
        return s;
    SecretCollection* collection = nullptr;
    OSStatus status = GetDefaultCollection(service, &collection);
    if (status != 0) {
        g_object_unref(service);
        return status;
    }
    GList* objects = g_list_append(nullptr, collection);
    GList* done = nullptr;
    GError* error = nullptr;
    gint count = lock
                     ? secret_service_lock_sync(service, objects, Deadline(), &done, &error)
                     : secret_service_unlock_sync(service, objects, Deadline(kUnlockPatience), &done, &error);
    // The result list owns references to its objects, so both go. The input list merely borrows
    // the collection, which is released separately after it.
    g_list_free_full(done, g_object_unref);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    if (error != nullptr) {
        g_clear_error(&error);
        return errSecInteractionNotAllowed;
    }
    // No error but a count of 0 means the collection was not changed, as when the user dismisses
    // the service's prompt.
    return count > 0 ? 0 : errSecUserCanceled;
}

} // namespace

OSStatus SecKeychainLock(SecKeychainRef keychain) {
    if (OSStatus s = CheckKeychain(keychain))
        return s;
    return LockOrUnlock(true);
}

OSStatus SecKeychainUnlock(SecKeychainRef keychain, UInt32 passwordLength, const void* password,
                           Boolean usePassword) {
    (void)passwordLength;
    (void)password;
    if (OSStatus s = CheckKeychain(keychain))
        return s;
    // A password from the caller is not accepted, since the service asks for it through its own
    // prompt. Callers must pass false and be ready to wait for the user.
    if (usePassword)
        return errSecParam;
    return LockOrUnlock(false);
}
