#pragma once
// Where a meter keeps its figures: for each quantity the program reads, the Modbus register that
// holds it and how to turn the register words into a value in the program's unit (kW, V, A, kvar,
// kWh, power factor as a fraction).
//
// A map is plain data and may be shared between threads once built.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ergovant {

enum class RegisterType { holding, input };  // read with function code 3 / 4
enum class RegisterDataType { int16, uint16, int32, uint32, float32 };
// Of a 32-bit value: "big" sends the high word first (the Modbus custom), "little" the low word.
enum class WordOrder { big, little };

// The quantities read from a meter, in this order everywhere (an index into MeterValues).
enum class MeterQuantity { active_power, voltage, current, power_factor, reactive_power, energy_import };
constexpr std::size_t kMeterQuantityCount = 6;
// The key of a quantity in a map file ("active_power", …) and its Chinese name for messages.
std::string_view quantity_key(MeterQuantity q);
std::string_view quantity_label(MeterQuantity q);

struct RegisterField {
    std::uint16_t address = 0;
    RegisterType type = RegisterType::holding;
    RegisterDataType data_type = RegisterDataType::float32;
    WordOrder word_order = WordOrder::big;
    double scale = 1.0;  // value = raw × scale
};

struct RegisterMap {
    std::string name;
    // Active power is always present; the others may be missing (the reading then lacks them, and
    // interval energy comes from power × interval when there is no energy counter).
    std::array<std::optional<RegisterField>, kMeterQuantityCount> fields{};

    const std::optional<RegisterField>& field(MeterQuantity q) const {
        return fields[static_cast<std::size_t>(q)];
    }
};

// One value per quantity; none where the map has no register for it.
using MeterValues = std::array<std::optional<double>, kMeterQuantityCount>;

// Number of 16-bit registers a value of this type takes.
int register_count(RegisterDataType type);
// The value of a field from its register words (words[0] is the register at field.address).
double decode_register(const std::uint16_t* words, const RegisterField& field);
// The register words that decode to value (rounded to the type's resolution and clamped to its
// range); for the meter simulator and tests.
void encode_register(double value, const RegisterField& field, std::uint16_t* words);
// Largest raw value + 1 of an unsigned counter type (65536 or 4294967296), none for the others:
// where an energy counter of that type wraps around.
std::optional<double> counter_modulus(RegisterDataType type);

// The map every installation has: a generic three-phase power meter, all figures in input
// registers 0…11 (float32 high word first: voltage V at 0, current A at 2, active power kW at 4,
// reactive power kvar at 6, power factor at 8; the import energy counter uint32 at 10 in 0.01 kWh).
const RegisterMap& builtin_register_map();
inline constexpr std::string_view kBuiltinMapName = "通用三相电表";

// Further maps from a JSON text (the data folder's meter_maps.json):
//   {"maps": [{"name": "…", "registers": {"active_power": {"address": 0, "type": "holding",
//     "data_type": "float32", "word_order": "big", "scale": 1.0}, …}}]}
// (a bare array of maps is accepted too). Each bad entry is left out with one Chinese message
// naming it and what is wrong; the good ones are kept.
struct RegisterMapLoad {
    std::vector<RegisterMap> maps;
    std::vector<std::string> errors;
};
RegisterMapLoad parse_register_maps(std::string_view json_text);
// The built-in map followed by those of the file; a missing file adds nothing and is no error, an
// unreadable one is one error.
RegisterMapLoad load_register_maps(const std::string& path);

// The map of that name, or none.
const RegisterMap* find_register_map(const std::vector<RegisterMap>& maps, std::string_view name);

}  // namespace ergovant
