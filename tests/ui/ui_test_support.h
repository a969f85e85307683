#pragma once
// Fixtures of the window tests: a logger that keeps its records, a window on a temporary database
// with a fixed clock and scripted dialogs, small readers of what a widget shows, and the lookup of a
// page's widgets by their object names.

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QWidget>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "store/db_manager.h"
#include "test_support.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

namespace ergovant::testing {

struct LogRecord {
    spdlog::level::level_enum level;
    std::string text;
    std::string thread_name;
};

// Keeps every record (level, message) in order; safe for records from several threads.
class CollectingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogRecord> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // Messages of one level, in order.
    std::vector<std::string> texts(spdlog::level::level_enum level) {
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.level == level) out.push_back(r.text);
        return out;
    }
    std::size_t count(spdlog::level::level_enum level, const std::string& text) {
        std::size_t n = 0;
        for (const auto& r : records())
            if (r.level == level && r.text == text) ++n;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        records_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()), {}});
    }
    void flush_() override {}

private:
    std::vector<LogRecord> records_;
};

struct TestLogger {
    std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
    Logger logger = std::make_shared<spdlog::logger>("root", sink);
    TestLogger() { logger->set_level(spdlog::level::debug); }
};

// 2026-03-15 10:00:00, a Sunday morning in the day window.
inline DateTime test_now() { return DateTime{2026, 3, 15, 10, 0, 0, 0}; }

// A window on a fresh database, shown offscreen.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        db = make_test_db(dir);
        clock = std::make_shared<FixedClock>(test_now());
        dialogs = std::make_shared<ScriptedDialogs>();
    }
    void TearDown() override {
        window.reset();
        root.reset();
    }

    MainWindowOptions options() {
        MainWindowOptions o;
        o.db = db;
        o.clock = clock;
        o.dialogs = dialogs;
        return o;
    }
    MainWindow& open_window(MainWindowOptions o) {
        root = std::make_unique<QWidget>();
        window = std::make_unique<MainWindow>(root.get(), log.logger, std::move(o));
        // The offscreen screen is 800 pixels wide, which the window would fit itself to; the page
        // tests lay out at the usual size.
        root->resize(1280, 800);
        root->show();
        QApplication::processEvents();
        return *window;
    }
    MainWindow& open_window() { return open_window(options()); }

    TempDir dir;
    std::shared_ptr<DatabaseManager> db;
    std::shared_ptr<FixedClock> clock;
    std::shared_ptr<ScriptedDialogs> dialogs;
    TestLogger log;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<MainWindow> window;
};

// The one widget of that type and object name under parent. Fails the test (and ends it by an
// exception) when there is none or more than one, so that a renamed widget cannot go unnoticed.
template <class T>
T* child(const QObject* parent, const char* name) {
    // By dynamic_cast rather than qobject_cast: the painted widgets of the pages have no meta-object.
    QList<T*> found;
    for (QObject* object : parent->findChildren<QObject*>(QString::fromUtf8(name)))
        if (auto* typed = dynamic_cast<T*>(object)) found.push_back(typed);
    if (found.size() == 1) return found.front();
    ADD_FAILURE() << (found.isEmpty() ? "no widget named " : "several widgets named ") << name << " under "
                  << parent->objectName().toStdString() << " (" << parent->metaObject()->className() << ")";
    throw std::runtime_error(std::string("widget lookup failed: ") + name);
}

// The colour of one pixel of what the widget paints.
inline QColor pixel_of(QWidget* widget, int x, int y) { return widget->grab().toImage().pixelColor(x, y); }

}  // namespace ergovant::testing
