/*
 * Maps a module path and a class name to a factory that builds a page, a two-level lookup from
 * which the window creates pages on first use. program_pages fills it with eleven pages, each path
 * following "ui.<id>_page" and each class name "<Id>Page".
 */
#include "ui/page_registry.h"

#include "ui/alarm_page.h"
#include "ui/carbon_page.h"
#include "ui/cost_page.h"
#include "ui/dashboard_page.h"
#include "ui/device_page.h"
#include "ui/log_page.h"
#include "ui/predict_page.h"
#include "ui/pue_page.h"
#include "ui/settings_page.h"
#include "ui/stats_page.h"
#include "ui/strategy_page.h"

namespace ergovant {

void PageRegistry::register_page(const std::string& module_path, const std::string& class_name,
                                 PageFactory factory) {
    // Registering the same path and class again replaces the earlier factory; operator[] creates
    // the module's inner map on first use.
    modules_[module_path][class_name] = std::move(factory);
}

bool PageRegistry::has_module(const std::string& module_path) const { return modules_.contains(module_path); }

// Null when either the module or the class is unknown; otherwise the pointer points into the
// registry and is usable only while the registry lives.
const PageFactory* PageRegistry::find(const std::string& module_path, const std::string& class_name) const {
    auto module = modules_.find(module_path);
    if (module == modules_.end()) return nullptr;
    auto cls = module->second.find(class_name);
    return cls == module->second.end() ? nullptr : &cls->second;
}

PageRegistry PageRegistry::program_pages() {
    PageRegistry registry;
    registry.register_class<DashboardPage>("ui.dashboard_page", "DashboardPage");
    registry.register_class<DevicePage>("ui.device_page", "DevicePage");
    registry.register_class<PuePage>("ui.pue_page", "PuePage");
    registry.register_class<StrategyPage>("ui.strategy_page", "StrategyPage");
    registry.register_class<CostPage>("ui.cost_page", "CostPage");
    registry.register_class<AlarmPage>("ui.alarm_page", "AlarmPage");
    registry.register_class<PredictPage>("ui.predict_page", "PredictPage");
    registry.register_class<CarbonPage>("ui.carbon_page", "CarbonPage");
    registry.register_class<StatsPage>("ui.stats_page", "StatsPage");
    registry.register_class<LogPage>("ui.log_page", "LogPage");
    registry.register_class<SettingsPage>("ui.settings_page", "SettingsPage");
    return registry;
}

}  // namespace ergovant
