#pragma once
// Where the main window finds page classes: page module name ("ui.dashboard_page") and page class
// name ("DashboardPage") -> a function that builds the page. A module that is absent, or a module
// without the class asked for, gives the window's load-failure dialogs.
//
// Main thread only.

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

class QWidget;

namespace ergovant {

class MainWindow;
class Page;

// Thrown by a page factory when the page cannot be loaded at all (the window then answers as for a
// missing module); any other exception is a failure of the page's own construction.
class PageLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using PageFactory = std::function<Page*(QWidget* parent, MainWindow& window)>;

class PageRegistry {
public:
    void register_page(const std::string& module_path, const std::string& class_name, PageFactory factory);

    template <class PageClass>
    void register_class(const std::string& module_path, const std::string& class_name) {
        register_page(module_path, class_name, [](QWidget* parent, MainWindow& window) -> Page* {
            return new PageClass(parent, &window);
        });
    }

    bool has_module(const std::string& module_path) const;
    // The factory of that class in that module, or nullptr.
    const PageFactory* find(const std::string& module_path, const std::string& class_name) const;

    // The pages that are part of the program.
    static PageRegistry program_pages();

private:
    std::map<std::string, std::map<std::string, PageFactory>> modules_;
};

}  // namespace ergovant
