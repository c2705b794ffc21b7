// The process-wide registry of open radio devices by key.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "radio/radiodevice.h"

class RadioDeviceObserver {
public:
    virtual ~RadioDeviceObserver() = default;
    virtual void deviceAdded(std::shared_ptr<RadioDevice> device) = 0;
    virtual void deviceRemoved(std::shared_ptr<RadioDevice> device) = 0;
};

class RadioDeviceFactory {
public:
    // Created on first use (prints its start-up line) and kept until exit.
    static RadioDeviceFactory& instance();

    // The device registered under the key, or an empty pointer.
    std::shared_ptr<RadioDevice> findDevice(const char* key);
    std::shared_ptr<RadioDevice> findDevice(const char** key);
    // Registers a new device under its key and answers the registry's pointer;
    // when the key is taken, answers the registered device and leaves the
    // given one with the caller.
    std::shared_ptr<RadioDevice> addDevice(RadioDevice* device, bool notify);
    void removeDevice(std::shared_ptr<RadioDevice> device);
    bool setObserver(RadioDeviceObserver* observer);
    size_t deviceCount();

private:
    RadioDeviceFactory();
    ~RadioDeviceFactory() = default;

    std::mutex m_lock;
    std::map<std::string, std::shared_ptr<RadioDevice>> m_devices;
    RadioDeviceObserver* m_observer = nullptr;
};
