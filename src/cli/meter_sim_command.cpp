/*
 * Parses the meter-sim command line, then starts one MeterSimulator for each block of up to
 * kMetersPerPort meters, on consecutive ports from --port. Every simulator answers from the same
 * SimulatedMeterFleet, reached through a shared mutex. The stop signals are blocked before any
 * simulator starts, and a banner lists the first meters. The main thread then waits in sigwait for
 * SIGINT or SIGTERM, stops each simulator and prints the total number of requests they answered.
 * Parsing errors and the port-range check give status 2; a port that fails to start gives status
 * 1.
 */
#include "cli/meter_sim_command.h"

#include <fmt/format.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "core/simulated_meter_fleet.h"
#include "meter/meter_simulator.h"

namespace ergovant::cli {

namespace {

constexpr const char* kUsage =
    "用法：ergovant meter-sim --port 端口 --devices 数量 [--fail-rate 比例]\n"
    "  在 127.0.0.1 上模拟 Modbus TCP 电表（内置寄存器表“通用三相电表”，只读）。\n"
    "  每个端口最多 247 台：第 1–247 台在 --port 端口，单元 ID 1–247；第 248 台起在下一个端口，依此类推。\n"
    "  --port       起始端口（1–65535）\n"
    "  --devices    电表数量（1–10000）\n"
    "  --fail-rate  每次请求不应答的概率（0–1，默认 0）\n"
    "  按 Ctrl+C 结束。\n";

void error_line(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

// Accepts the text only when from_chars consumes all of it: "12x", "" and " 12" give nullopt, and
// so does a value outside T's range.
template <typename T>
std::optional<T> number(const std::string& text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

int run_meter_sim(const std::vector<std::string>& args, std::shared_ptr<Clock> clock) {
    std::optional<int> port;
    std::optional<int> devices;
    double fail_rate = 0.0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Each accepted option takes a value, so anything else is refused here before a value is
        // looked for, including a bare word.
        if (arg != "--port" && arg != "--devices" && arg != "--fail-rate") {
            error_line(fmt::format("未知参数：{}", arg));
            std::fputs(kUsage, stderr);
            return 2;
        }
        if (i + 1 >= args.size()) {
            error_line(fmt::format("{} 需要一个值", arg));
            return 2;
        }
        const std::string& value = args[++i];
        if (arg == "--port") {
            port = number<int>(value);
            if (!port || *port < 1 || *port > 65535) {
                error_line(fmt::format("--port 的值 {} 无效，应为 1–65535 的整数", value));
                return 2;
            }
        } else if (arg == "--devices") {
            devices = number<int>(value);
            if (!devices || *devices < 1 || *devices > 10000) {
                error_line(fmt::format("--devices 的值 {} 无效，应为 1–10000 的整数", value));
                return 2;
            }
        } else {
            const auto rate = number<double>(value);
            // The negated range test also refuses NaN, which from_chars can parse from "nan" and
            // which fails every comparison.
            if (!rate || !(*rate >= 0.0 && *rate <= 1.0)) {
                error_line(fmt::format("--fail-rate 的值 {} 无效，应在 0–1 之间", value));
                return 2;
            }
            fail_rate = *rate;
        }
    }
    if (!port || !devices) {
        error_line("需要 --port 和 --devices");
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Ceiling division: 248 meters give (248 + 246) / 247 = 2 ports, and 247 meters give exactly
    // 1.
    const int ports = (*devices + kMetersPerPort - 1) / kMetersPerPort;
    // The last port used is port + ports − 1, so --port 65535 with 248 devices would need port
    // 65536 and is refused.
    if (*port + ports - 1 > 65535) {
        error_line(fmt::format("{} 台电表需要 {} 个端口，从 {} 起超出了 65535", *devices, ports, *port));
        return 2;
    }

    // The signals are taken before any thread starts, so that only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // One fleet behind every port: the simulators' threads take turns at it.
    auto fleet = std::make_shared<SimulatedMeterFleet>(std::move(clock));
    // fleet and the mutex are captured by value in every port's callback, so both stay alive for
    // as long as any simulator holds its callback.
    auto fleet_mutex = std::make_shared<std::mutex>();
    std::vector<std::unique_ptr<MeterSimulator>> simulators;
    for (int k = 0; k < ports; ++k) {
        // The last port takes the remainder: 500 meters give 247, 247 and 6 units on ports k = 0,
        // 1 and 2.
        const int units = std::min(kMetersPerPort, *devices - k * kMetersPerPort);
        const int first = k * kMetersPerPort;
        // The unit number is offset by the meters on earlier ports, so unit 1 on the second port
        // (first = 247) asks the fleet for meter 248.
        auto sim = std::make_unique<MeterSimulator>(units, [fleet, fleet_mutex, first](int unit) {
            std::lock_guard lock(*fleet_mutex);
            return fleet->values(first + unit);
        });
        if (fail_rate > 0) sim->set_fail_rate(fail_rate);
        std::string error;
        // Binds port P+k; if any port fails, the command ends with status 1 and prints that port's
        // error.
        if (!sim->start(*port + k, &error)) {
            error_line("电表模拟器启动失败：" + error);
            return 1;
        }
        simulators.push_back(std::move(sim));
    }

    std::fputs(
        fmt::format("电表模拟器已启动：{} 台电表，127.0.0.1 端口 {}{}，寄存器表“通用三相电表”（只读），"
                    "不应答概率 {:g}\n",
                    *devices, *port, ports > 1 ? fmt::format("–{}", *port + ports - 1) : "", fail_rate)
            .c_str(),
        stdout);
    // Only the first ten meters are listed; the closing note tells the reader that the types
    // repeat every ten.
    const int listed = std::min(*devices, 10);
    for (int n = 1; n <= listed; ++n) {
        const auto d = SimulatedMeterFleet::device(n);
        // Port and unit follow the same mapping as the simulators: meter 10 is on port P as unit
        // (9 % 247) + 1 = 10.
        std::fputs(fmt::format("  电表 {:>4}：端口 {} 单元 {:>3}  {}（额定 {:g} kW）\n", n,
                               *port + (n - 1) / kMetersPerPort, (n - 1) % kMetersPerPort + 1, d.device_type,
                               d.rated_power)
                       .c_str(),
                   stdout);
    }
    if (*devices > listed) std::fputs("  ……其后按每 10 台相同的类型规律重复\n", stdout);
    std::fputs("按 Ctrl+C 结束。\n", stdout);
    std::fflush(stdout);

    int received = 0;
    // The signals are blocked, so they wait here instead of ending the process, and the simulators
    // can be stopped in order.
    sigwait(&stop_signals, &received);
    for (auto& sim : simulators) sim->stop();
    std::uint64_t answered = 0;
    // The total is summed only after every simulator has been stopped.
    for (const auto& sim : simulators) answered += sim->requests_answered();
    std::fputs(fmt::format("电表模拟器已停止，共应答 {} 次请求\n", answered).c_str(), stdout);
    return 0;
}

}  // namespace ergovant::cli
