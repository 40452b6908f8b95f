/*
 * Keeps a process-wide list of observer registrations and calls the matching ones synchronously
 * when a notification is posted. One mutex guards the list. A post copies the matching entries
 * while holding it and runs their callbacks after letting it go. Entries are shared pointers, so
 * one that is removed during a post stays valid for that post, and its active flag tells the post
 * to skip it.
 */
#include "CoreFoundation/CFNotificationCenter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"

namespace {
struct Registration {
    const void* observer;
    CFNotificationCallback callback;
    CFStringRef name; // retained copy, or NULL for every name
    const void* object;
    // Atomic because a post reads it without the mutex while another thread may be clearing it.
    std::atomic<bool> active{true};
};
} // namespace

struct CFNotificationCenterObject : CFObject {
    CFNotificationCenterObject() : CFObject(kCFTypeIDNotificationCenter) { immortal = true; }
    std::string Describe() const override { return "<CFNotificationCenter local>"; }

    // Removes the registrations that match; each is marked inactive first so
    // that a post already running skips it.
    template <typename Match> void Remove(Match match) {
        std::vector<std::shared_ptr<Registration>> removed;
        {
            // The mutex is not recursive and match runs while it is held, so match must not call
            // back into the center.
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = registrations.begin(); it != registrations.end();) {
                if (match(**it)) {
                    (*it)->active = false;
                    removed.push_back(*it);
                    it = registrations.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // The names are released after the lock is dropped. No post still needs them: it reads a
        // name only under the lock, while the entry is in the list.
        for (auto& r : removed)
            if (r->name)
                CFRelease(r->name);
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<Registration>> registrations;
};

CFTypeID CFNotificationCenterGetTypeID() {
    return kCFTypeIDNotificationCenter;
}

CFNotificationCenterRef CFNotificationCenterGetLocalCenter() {
    // Created once, on first use, and never deleted; the constructor marks it immortal, so retain
    // and release do not affect it.
    static auto* center = new CFNotificationCenterObject;
    return center;
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior) {
    if (center == nullptr || callBack == nullptr)
        return;
    // Nothing checks for duplicates: an observer added twice with the same name and object is
    // called twice per post.
    auto r = std::make_shared<Registration>();
    r->observer = observer;
    r->callback = callBack;
    r->name = name ? CFStringCreateCopy(nullptr, name) : nullptr;
    r->object = object;
    std::lock_guard<std::mutex> lock(center->mutex);
    center->registrations.push_back(std::move(r));
}

void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
                                        CFNotificationName name, const void* object) {
    if (center == nullptr)
        return;
    center->Remove([&](const Registration& r) {
        // A NULL argument matches anything, but a wildcard registration is not matched by a
        // specific argument: one added with a NULL name survives a removal for name "A" and goes
        // only when name is NULL. The same holds for object.
        return r.observer == observer && (name == nullptr || (r.name != nullptr && CFEqual(r.name, name))) &&
               (object == nullptr || r.object == object);
    });
}

void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer) {
    if (center == nullptr)
        return;
    center->Remove([&](const Registration& r) { return r.observer == observer; });
}

void CFNotificationCenterPostNotificationWithOptions(CFNotificationCenterRef center, CFNotificationName name,
                                                     const void* object, CFDictionaryRef userInfo,
                                                     CFOptionFlags) {
    if (center == nullptr || name == nullptr)
        return;
    std::vector<std::shared_ptr<Registration>> targets;
    {
        // The copy fixes the set of receivers, in order of registration: an observer added by a
        // callback first hears the next post. A post with a NULL object reaches only registrations
        // whose object is NULL.
        std::lock_guard<std::mutex> lock(center->mutex);
        for (const auto& r : center->registrations)
            if ((r->name == nullptr || CFEqual(r->name, name)) &&
                (r->object == nullptr || r->object == object))
                targets.push_back(r);
    }
    // Called without the lock, so that callbacks may add and remove
    // observers and post further notifications.
    for (const auto& r : targets)
        if (r->active)
            r->callback(center, const_cast<void*>(r->observer), name, object, userInfo);
}

void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name,
                                          const void* object, CFDictionaryRef userInfo,
                                          Boolean deliverImmediately) {
    CFNotificationCenterPostNotificationWithOptions(
        center, name, object, userInfo,
        deliverImmediately ? CFOptionFlags(kCFNotificationDeliverImmediately) : 0);
}
