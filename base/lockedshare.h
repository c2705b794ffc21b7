// A plain object shared by owners on several threads, together with the one
// lock that all of them take around every use of it. The object itself has
// no lock (a signal-processing kernel, say); whoever shares it holds a
// LockedShare, and a copy shares both the object and the lock. A share of a
// base class (as<Base>()) keeps the same lock, so that users that know only
// the interface serialise with users that know the object.
#pragma once
#include <memory>
#include <mutex>
#include <utility>

template <typename T>
class LockedShare {
public:
    LockedShare() = default;

    // A new object made from args, with a new lock.
    template <typename... Args>
    static LockedShare make(Args&&... args) {
        auto box = std::make_shared<Box>(std::forward<Args>(args)...);
        return LockedShare(std::shared_ptr<std::mutex>(box, &box->lock), std::shared_ptr<T>(box, &box->object));
    }

    explicit operator bool() const { return static_cast<bool>(m_object); }

    // Runs f(object) under the lock and answers what f answers. Not for an
    // empty share.
    template <typename F>
    decltype(auto) use(F&& f) const {
        std::lock_guard<std::mutex> hold(*m_lock);
        return std::forward<F>(f)(*m_object);
    }

    // The same object and lock, seen as a base class.
    template <typename Base>
    LockedShare<Base> as() const {
        return LockedShare<Base>(m_lock, std::shared_ptr<Base>(m_object));
    }

    // For watching the object's lifetime (tests).
    std::weak_ptr<T> watch() const { return m_object; }

private:
    template <typename U>
    friend class LockedShare;

    struct Box {
        template <typename... Args>
        explicit Box(Args&&... args) : object(std::forward<Args>(args)...) {}
        std::mutex lock;
        T object;
    };

    LockedShare(std::shared_ptr<std::mutex> lock, std::shared_ptr<T> object)
        : m_lock(std::move(lock)), m_object(std::move(object)) {}

    std::shared_ptr<std::mutex> m_lock;
    std::shared_ptr<T> m_object;
};
