// Holds an I2C handle for the life of a scope (acquire on entry, release on exit).
#pragma once

#include "zarn_hal_i2c.h"

class ZarnHalI2cGuard {
public:
    explicit ZarnHalI2cGuard(ZarnHalI2cBusHandle* handle) : handle_(handle) {
        zarn_hal_i2c_acquire(handle_);
    }
    ~ZarnHalI2cGuard() {
        zarn_hal_i2c_release(handle_);
    }
    ZarnHalI2cGuard(const ZarnHalI2cGuard&) = delete;
    ZarnHalI2cGuard& operator=(const ZarnHalI2cGuard&) = delete;

    ZarnHalI2cBusHandle* handle() const {
        return handle_;
    }

private:
    ZarnHalI2cBusHandle* handle_;
};
