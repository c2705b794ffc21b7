/*
 * Keeps each registered device under its key, held by a shared pointer, behind one mutex that
 * guards both the map and the observer pointer. Lookups, additions and removals all take that
 * mutex, but the observer is only ever called after it is released. Removal tells the observer
 * first and erases afterwards.
 */
#include "radio/radiodevicefactory.h"

#include "base/diag.h"

#include <cstdio>

RadioDeviceFactory& RadioDeviceFactory::instance() {
    static RadioDeviceFactory factory;
    return factory;
}

RadioDeviceFactory::RadioDeviceFactory() {
    diag_out("Creating Radio Device factory\n");
}

std::shared_ptr<RadioDevice> RadioDeviceFactory::findDevice(const char* key) {
    if (!key) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_devices.find(key);
    return it == m_devices.end() ? nullptr : it->second;
}

std::shared_ptr<RadioDevice> RadioDeviceFactory::findDevice(const char** key) {
    return key ? findDevice(*key) : nullptr;
}

std::shared_ptr<RadioDevice> RadioDeviceFactory::addDevice(RadioDevice* device, bool notify) {
    if (!device) return nullptr;
    const std::string key = device->getKey();
    std::shared_ptr<RadioDevice> added;
    RadioDeviceObserver* observer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_devices.find(key);
        // A key already taken answers the registered device; the given pointer is never wrapped,
        // so the caller still owns it and no observer hears of it.
        if (it != m_devices.end()) return it->second;
        added = std::shared_ptr<RadioDevice>(device);
        m_devices.emplace(key, added);
        observer = m_observer;
    }
    // The observer is read under the mutex but called after it is released.
    if (notify && observer) observer->deviceAdded(added);
    return added;
}

void RadioDeviceFactory::removeDevice(std::shared_ptr<RadioDevice> device) {
    if (!device) return;
    const std::string key = device->getKey();
    RadioDeviceObserver* observer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_devices.find(key) == m_devices.end()) return;
        observer = m_observer;
    }
    // Until the erase below, findDevice still answers this device, including from inside
    // deviceRemoved.
    if (observer) observer->deviceRemoved(device);
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices.erase(key);
}

bool RadioDeviceFactory::setObserver(RadioDeviceObserver* observer) {
    if (!observer) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    // Only the first observer is kept; a later one is ignored, yet the call still answers true.
    if (!m_observer) m_observer = observer;
    return true;
}

size_t RadioDeviceFactory::deviceCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_devices.size();
}
