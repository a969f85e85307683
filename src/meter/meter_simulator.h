#pragma once
// Simulated meters over Modbus TCP: unit ids 1…N behind one listening socket on 127.0.0.1 (never
// another address: it answers anybody who can reach it), each serving its figures in the registers
// of one map. For trying the metered path without hardware and for the tests.
//
// Threads: start() runs the server on a thread of its own; the value source is called on that
// thread. set_fault, set_fail_rate, stop and the figures may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "meter/register_map.h"

namespace ergovant {

class MeterSimulator {
public:
    // The figures of one unit at the moment of a request (missing ones are served as 0).
    using ValueSource = std::function<MeterValues(int unit_id)>;

    // How a unit answers: normally, not at all (a dead meter: the client times out), or with a
    // Modbus exception of the given code.
    struct Fault {
        enum class Kind { none, silent, exception } kind = Kind::none;
        int exception_code = 4;
    };

    MeterSimulator(int units, ValueSource source, RegisterMap map = builtin_register_map());
    ~MeterSimulator();
    MeterSimulator(const MeterSimulator&) = delete;
    MeterSimulator& operator=(const MeterSimulator&) = delete;

    // Binds 127.0.0.1:port (0: a free port chosen by the system) and serves on a new thread. The
    // bound port, or none with the reason in *error.
    std::optional<int> start(int port, std::string* error = nullptr);
    // Ends the server and joins its thread; open connections are closed.
    void stop();

    void set_fault(int unit_id, Fault fault);
    // Each request is left unanswered with this probability (0 … 1).
    void set_fail_rate(double rate, std::uint32_t seed = std::random_device{}());

    int units() const { return units_; }
    std::uint64_t requests_answered() const { return answered_; }

private:
    void serve(int listen_fd);
    // Answers one request on the connection; false when the connection is to be closed.
    bool answer(int fd);

    const int units_;
    ValueSource source_;
    RegisterMap map_;
    // Registers of each type the map reaches (at least one), the size of every reply's table.
    int holding_registers_ = 1;
    int input_registers_ = 1;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    std::atomic<std::uint64_t> answered_{0};

    std::mutex mutex_;  // guards the members below
    std::map<int, Fault> faults_;
    double fail_rate_ = 0.0;
    std::mt19937 random_{1};
};

}  // namespace ergovant
