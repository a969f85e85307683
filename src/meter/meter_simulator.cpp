/*
 * Serves simulated meters on a loopback Modbus TCP socket from one background thread. start
 * creates the listening socket and a wake pipe and hands them to serve, which polls the pipe, the
 * listener and every accepted connection and calls answer for each connection with input. answer
 * takes one request per call and chooses the reply from the unit's fault, the random drop rate and
 * the unit range; otherwise it fills fresh register tables from the value source. stop writes to
 * the pipe to end the loop, joins the thread and closes the pipe. Faults, the rate and the
 * generator are shared with other threads under the mutex.
 */
#include "meter/meter_simulator.h"

#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ergovant {
namespace {

constexpr int kHeaderLength = 7;  // MBAP header; the unit id is its last byte

}  // namespace

MeterSimulator::MeterSimulator(int units, ValueSource source, RegisterMap map)
    : units_(units), source_(std::move(source)), map_(std::move(map)) {
    // Sizes each table to one past the highest register any field of that type reaches. The
    // built-in map gives 12 input registers and leaves holding at its starting 1.
    for (const auto& f : map_.fields) {
        if (!f) continue;
        int& size = f->type == RegisterType::holding ? holding_registers_ : input_registers_;
        size = std::max(size, f->address + register_count(f->data_type));
    }
}

MeterSimulator::~MeterSimulator() { stop(); }

void MeterSimulator::set_fault(int unit_id, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[unit_id] = fault;
}

void MeterSimulator::set_fail_rate(double rate, std::uint32_t seed) {
    std::lock_guard lock(mutex_);
    fail_rate_ = std::clamp(rate, 0.0, 1.0);
    random_.seed(seed);
}

std::optional<int> MeterSimulator::start(int port, std::string* error) {
    const auto fail = [&](std::string why) -> std::optional<int> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    // Assigning to a joinable std::thread terminates the program, so a second start is refused
    // while the server runs.
    if (thread_.joinable()) return fail("模拟器已在运行");
    // This context only creates the listening socket. It is freed right after, and only the
    // descriptor is kept.
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx) return fail(std::string("无法创建 Modbus 服务：") + modbus_strerror(errno));
    const int listen_fd = modbus_tcp_listen(ctx, 64);
    // Saved before modbus_free, which could change errno.
    const int listen_err = errno;
    modbus_free(ctx);
    if (listen_fd == -1)
        return fail(std::string("无法监听 127.0.0.1:") + std::to_string(port) + "：" +
                    std::strerror(listen_err));
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // Reads back the bound port, the only way to learn it when port is 0.
    getsockname(listen_fd, reinterpret_cast<sockaddr*>(&bound), &len);
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        close(listen_fd);
        return fail(std::string("无法创建唤醒管道：") + std::strerror(errno));
    }
    thread_ = std::thread([this, listen_fd] { serve(listen_fd); });
    return ntohs(bound.sin_port);
}

void MeterSimulator::stop() {
    if (!thread_.joinable()) return;
    const char byte = 1;
    // One byte on the pipe wakes poll in serve with fds[0] readable and ends its loop. The thread
    // is joined before the pipe is closed, so serve never polls a closed descriptor.
    [[maybe_unused]] const auto n = write(wake_[1], &byte, 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
}

void MeterSimulator::serve(int listen_fd) {
    // fds[0] is the wake pipe and fds[1] the listener; accepted connections follow from index 2.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd, POLLIN, 0}};
    for (;;) {
        // Waits without limit. A signal interruption is retried; any other poll error ends
        // serving.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked before accepting or answering, so a stop takes effect even when clients are
        // busy.
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int client = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // The library waits on a connection with select(), which cannot watch a descriptor at or
            // above FD_SETSIZE: such a connection is refused rather than corrupting memory.
            if (client >= FD_SETSIZE)
                close(client);
            else if (client >= 0)
                fds.push_back({client, POLLIN, 0});
        }
        // i is not advanced after an erase, because the next connection has moved into slot i.
        for (std::size_t i = 2; i < fds.size();) {
            if (fds[i].revents && !answer(fds[i].fd)) {
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
    }
    // Closes the listener and every connection; the pipe is left for stop to close after the join.
    for (std::size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
}

bool MeterSimulator::answer(int fd) {
    // A context used for one request only, wrapped around the already accepted socket; its address
    // is never connected to.
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    if (!ctx) return false;
    modbus_set_socket(ctx, fd);
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    const int length = modbus_receive(ctx, query);
    if (length <= 0) {
        modbus_free(ctx);
        return length == 0;  // 0: a request for another unit of an RTU line, not here
    }
    const int unit = query[kHeaderLength - 1];
    Fault fault;
    bool drop = false;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = faults_.find(unit); it != faults_.end()) fault = it->second;
        // The random draw happens only when a rate is set, so at rate 0 the generator does not
        // advance. A unit with no entry keeps the default fault, none.
        drop = fail_rate_ > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) < fail_rate_;
    }
    bool keep = true;
    // The order matters. A drop or a silent fault wins over everything; next, a unit outside
    // 1…units_ gets gateway-target exception 11; then a configured exception is sent. Here keep
    // stays true, so the connection stays open and the client waits out its timeout.
    if (drop || fault.kind == Fault::Kind::silent) {
        // No answer: the client's timeout is what is being simulated.
    } else if (unit < 1 || unit > units_) {
        keep = modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_GATEWAY_TARGET) != -1;
    } else if (fault.kind == Fault::Kind::exception) {
        keep = modbus_reply_exception(ctx, query, static_cast<unsigned>(fault.exception_code)) != -1;
    } else {
        // Fresh tables for each request, with no coils or discrete inputs, so values from the
        // source never outlive one reply.
        modbus_mapping_t* mapping = modbus_mapping_new(0, 0, holding_registers_, input_registers_);
        if (!mapping) {
            modbus_free(ctx);
            return false;
        }
        // Without a source, every figure is served as 0.
        const MeterValues values = source_ ? source_(unit) : MeterValues{};
        for (std::size_t q = 0; q < kMeterQuantityCount; ++q) {
            const auto& f = map_.fields[q];
            if (!f) continue;
            std::uint16_t* table =
                f->type == RegisterType::holding ? mapping->tab_registers : mapping->tab_input_registers;
            encode_register(values[q].value_or(0.0), *f, table + f->address);
        }
        keep = modbus_reply(ctx, query, length, mapping) != -1;
        modbus_mapping_free(mapping);
        // Counts only normal replies, not exceptions or unanswered requests.
        ++answered_;
    }
    modbus_free(ctx);
    return keep;
}

}  // namespace ergovant
