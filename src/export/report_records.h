#pragma once
// The records of the fixed XLSX report layouts, built from the results of the business objects:
// what ExcelHelper's export_* functions take. Pure functions of their arguments; any thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/row.h"
#include "core/alarm_engine.h"
#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "export/excel_helper.h"

namespace ergovant {

// The three period records of the cost report.
struct CostReportRecords {
    ExportRecord peak;
    ExportRecord valley;
    ExportRecord flat;
};

CostReportRecords cost_report_records(const MonthlyCost& monthly, const PricePlan& plan);

// The daily records of the carbon report (one per history entry, for the whole site) and its summary.
struct CarbonReportRecords {
    std::vector<ExportRecord> records;
    ExportRecord summary;
};

CarbonReportRecords carbon_report_records(const std::vector<CarbonRecord>& history, double carbon_factor,
                                          const CarbonProgress& progress, std::int64_t device_count);

// One record per alarm; devices (device records, as the register gives them) supply the device
// name and cabinet. An alarm without a device is the whole site's; one of an unknown device is
// named "设备 {id}". With the handling of the alarms (from the operation journal), the handler and
// the time of the latest action fill "处理人" and "处理时间"; without, the time is the resolution's.
std::vector<ExportRecord> alarm_report_records(const std::vector<AlarmRecord>& alarms, const Rows& devices,
                                               const std::map<std::int64_t, AlarmHandling>& handling = {});

// A device with its energy over the report's date range.
struct DeviceEnergy {
    Row device;
    double energy_kwh = 0.0;
};

// One record per device of the energy report over from .. to (date texts).
std::vector<ExportRecord> energy_report_records(const std::vector<DeviceEnergy>& devices,
                                                const std::string& from, const std::string& to);

}  // namespace ergovant
