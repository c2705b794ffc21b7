// What a DDC bank channel asks of the bank it belongs to, by the channel's
// slot index. The bank (DDCBank) answers through this interface, so that the
// channel and the channel registry never see the bank's header.
#pragma once
#include <cstdint>

class DDCBankAccess {
public:
    virtual ~DDCBankAccess() = default;

    virtual bool startChannel(int index) = 0;
    virtual bool stopChannel(int index) = 0;
    // Drops the channel of that index from the bank (the channel object
    // itself stays with its holders).
    virtual void removeChannel(int index) = 0;
    virtual void setChannelOffset(int index, float hz) = 0;
    virtual float getChannelOffset(int index) = 0;
    virtual int64_t getChannelCenterFrequency(int index) = 0;
    // The device's current centre frequency, 0 without a device.
    virtual int64_t getDeviceFrequency() const = 0;
};
