/*
 * Reads every mapped quantity of one Modbus TCP meter in a single call. read_meter checks and
 * resolves the endpoint, opens a connection, then sends the reads that plan_requests groups from
 * the register map, and decodes each span's words into the reading. One deadline, taken from the
 * endpoint's timeout, covers connecting and all requests; set_timeout reloads the library's
 * response timeout from it before each step. Any failure returns at once through failed, with a
 * failure kind and a Chinese message, so values read before it are dropped.
 */
#include "meter/meter_client.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <modbus.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace ergovant {
namespace {

using Clock = std::chrono::steady_clock;
// The largest count one read of holding or input registers may ask for. It is also the size of
// read_meter's word buffer, which every span fits because plan_requests never plans a longer one.
constexpr int kMaxRegistersPerRequest = 125;

// Registers of one type read in one request, and the fields they serve.
struct Span {
    RegisterType type;
    int start = 0;
    int count = 0;
    std::vector<MeterQuantity> quantities;
};

// Groups the map's fields into as few reads as possible: input registers first, then holding.
// Within each type the fields are sorted by address and folded into the current span while the
// span, from its start to the field's end, stays within 125 registers. Gaps between fields are
// read along with them. With the built-in map, the six input fields at 0…10 end at 12, so one span
// {input, 0, 12} serves them all. A field at 200 after one at 0 gives 202 − 0 > 125 and starts a
// new span.
std::vector<Span> plan_requests(const RegisterMap& map) {
    std::vector<Span> spans;
    for (const RegisterType type : {RegisterType::input, RegisterType::holding}) {
        std::vector<std::pair<int, MeterQuantity>> fields;
        for (std::size_t q = 0; q < kMeterQuantityCount; ++q) {
            const auto& f = map.fields[q];
            if (f && f->type == type) fields.emplace_back(f->address, static_cast<MeterQuantity>(q));
        }
        std::sort(fields.begin(), fields.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [address, q] : fields) {
            const int end = address + register_count(map.field(q)->data_type);
            // Neighbouring figures share a request as long as it stays within the protocol's limit.
            if (!spans.empty() && spans.back().type == type &&
                end - spans.back().start <= kMaxRegistersPerRequest) {
                // max keeps the span from shrinking when a field ends before the span's current
                // end, as a one-register field lying inside an earlier two-register field would.
                spans.back().count = std::max(spans.back().count, end - spans.back().start);
                spans.back().quantities.push_back(q);
                continue;
            }
            // A new span begins when the register type changes or when the limit would be crossed.
            spans.push_back({type, address, end - address, {q}});
        }
    }
    return spans;
}

// Lets unique_ptr close and free the context on every return from read_meter, whether connecting
// failed, reading failed or the read succeeded.
struct ContextDeleter {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};

// Splits the time left into the seconds and microseconds the library takes, never less than 1 ms,
// so a deadline that has nearly or already passed still gives a positive timeout. For example, 2
// 500 000 µs becomes 2 s and 500 000 µs.
void set_timeout(modbus_t* ctx, std::chrono::microseconds left) {
    const auto us = std::max<std::int64_t>(left.count(), 1000);
    modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(us / 1000000),
                                static_cast<std::uint32_t>(us % 1000000));
}

// Builds a failed reading; its values stay empty.
MeterRead failed(MeterFailure failure, std::string error, int code = 0) {
    MeterRead r;
    r.failure = failure;
    r.error = std::move(error);
    r.exception_code = code;
    return r;
}

}  // namespace

// Codes 7 and 9, and any other unlisted code, fall to the default text.
std::string modbus_exception_meaning(int code) {
    switch (code) {
        case 1:
            return "非法功能码";
        case 2:
            return "非法数据地址";
        case 3:
            return "非法数据值";
        case 4:
            return "从站设备故障";
        case 5:
            return "已确认，正在处理";
        case 6:
            return "从站设备忙";
        case 8:
            return "存储奇偶校验错误";
        case 10:
            return "网关路径不可用";
        case 11:
            return "网关目标设备无响应";
        default:
            return "未知异常";
    }
}

MeterRead read_meter(const MeterEndpoint& endpoint, const RegisterMap& map) {
    const std::string where = fmt::format("{}:{}", endpoint.host, endpoint.port);
    // Used only in the timeout messages; {:g} prints 2000 ms as 2.
    const double seconds = std::chrono::duration<double>(endpoint.timeout).count();
    if (endpoint.host.empty() || endpoint.port < 1 || endpoint.port > 65535)
        return failed(MeterFailure::bad_address, fmt::format("电表地址无效（{}）", where));

    // Resolved here rather than by the library, which reports an unknown host as a refused connection.
    addrinfo hints{};
    // AF_UNSPEC accepts an IPv4 or an IPv6 address. Only the first result is used, and it is
    // turned back into numeric text for the library.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(endpoint.port);
    if (getaddrinfo(endpoint.host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return failed(MeterFailure::bad_address, fmt::format("无法解析主机名 {}", endpoint.host));
    char numeric[INET6_ADDRSTRLEN] = {};
    getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(found);

    // The protocol-independent constructor takes a host and a service string, so it serves both
    // address families.
    std::unique_ptr<modbus_t, ContextDeleter> ctx(modbus_new_tcp_pi(numeric, service.c_str()));
    if (!ctx)
        return failed(MeterFailure::other,
                      fmt::format("无法建立 Modbus 连接对象：{}", modbus_strerror(errno)));
    // The unit id goes into the header of every request, which lets a gateway pick the device
    // behind it.
    modbus_set_slave(ctx.get(), endpoint.unit_id);

    // The deadline is fixed before connecting, so a slow connect leaves less time for the reads.
    const auto deadline = Clock::now() + endpoint.timeout;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    };
    set_timeout(ctx.get(), left());
    // errno is mapped to a failure kind. EINPROGRESS counts as a timeout, as a connect still
    // pending when the time ran out.
    if (modbus_connect(ctx.get()) == -1) {
        const int err = errno;
        if (err == ECONNREFUSED) return failed(MeterFailure::refused, fmt::format("连接被拒绝（{}）", where));
        if (err == ETIMEDOUT || err == EINPROGRESS)
            return failed(MeterFailure::timeout,
                          fmt::format("连接超时（{}，{:g} 秒内无应答）", where, seconds));
        return failed(MeterFailure::other, fmt::format("无法连接 {}：{}", where, modbus_strerror(err)));
    }

    MeterRead read;
    std::vector<std::uint16_t> words(kMaxRegistersPerRequest);
    for (const Span& span : plan_requests(map)) {
        // Checked before each span, so no request is sent once the time is used up.
        if (left().count() <= 0)
            return failed(MeterFailure::timeout,
                          fmt::format("读取超时（{}，{:g} 秒内未读完）", where, seconds));
        set_timeout(ctx.get(), left());
        const int got = span.type == RegisterType::holding
                            ? modbus_read_registers(ctx.get(), span.start, span.count, words.data())
                            : modbus_read_input_registers(ctx.get(), span.start, span.count, words.data());
        // A reply with fewer registers than asked for is treated as an error, with EMBBADDATA as
        // its cause.
        if (got != span.count) {
            const int err = got == -1 ? errno : EMBBADDATA;
            // libmodbus reports a Modbus exception as MODBUS_ENOBASE plus its code, so subtracting
            // recovers codes 1…11. For example, MODBUS_ENOBASE + 2 gives code 2, and the message
            // names the registers start…start + count − 1.
            if (err > MODBUS_ENOBASE && err <= MODBUS_ENOBASE + 11) {
                const int code = err - MODBUS_ENOBASE;
                return failed(MeterFailure::exception,
                              fmt::format("Modbus 异常码 {}：{}（{}，单元 {}，{}寄存器 {}–{}）", code,
                                          modbus_exception_meaning(code), where, endpoint.unit_id,
                                          span.type == RegisterType::holding ? "保持" : "输入", span.start,
                                          span.start + span.count - 1),
                              code);
            }
            if (err == ETIMEDOUT)
                return failed(MeterFailure::timeout, fmt::format("读取超时（{}，单元 {}，{:g} 秒内无应答）",
                                                                 where, endpoint.unit_id, seconds));
            if (err == ECONNRESET || err == EPIPE)
                return failed(MeterFailure::other, fmt::format("连接被对方关闭（{}）", where));
            return failed(MeterFailure::other,
                          fmt::format("读取失败（{}）：{}", where, modbus_strerror(err)));
        }
        // Each field's words sit at its address minus the span's start. With the span at 0, energy
        // at 10 decodes words[10] and words[11].
        for (const MeterQuantity q : span.quantities) {
            const RegisterField& f = *map.field(q);
            read.values[static_cast<std::size_t>(q)] =
                decode_register(words.data() + (f.address - span.start), f);
        }
    }
    // Quantities the map lacks stay empty in values.
    return read;
}

}  // namespace ergovant
