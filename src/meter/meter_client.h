#pragma once
// Reads one meter once over Modbus TCP (function codes 3 and 4 only: the program never writes to a
// meter). Each call opens its own connection and closes it again, so any number of threads may
// read different meters at the same time, and an idle program holds no sockets.

#include <chrono>
#include <string>

#include "meter/register_map.h"

namespace ergovant {

struct MeterEndpoint {
    std::string host;
    int port = 502;
    int unit_id = 1;
    // The whole read (connect and every request) ends by then.
    std::chrono::milliseconds timeout{2000};
};

enum class MeterFailure { none, bad_address, refused, timeout, exception, other };

struct MeterRead {
    MeterFailure failure = MeterFailure::none;
    MeterValues values{};    // every quantity of the map, scaled, when failure is none
    int exception_code = 0;  // the Modbus exception code, with MeterFailure::exception
    std::string error;       // the exact failure in Chinese, empty on success
    bool ok() const { return failure == MeterFailure::none; }
};

MeterRead read_meter(const MeterEndpoint& endpoint, const RegisterMap& map);

// The meaning of a Modbus exception code in Chinese ("非法数据地址" for 2, …).
std::string modbus_exception_meaning(int code);

}  // namespace ergovant
