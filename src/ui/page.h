#pragma once
// What the main window requires of a page.
//
// A page is a frame built with exactly two arguments: its parent (the window's content area) and the
// MainWindow. It gives itself the dark background, keeps the window in `main_window` to reach the
// business modules, and never places itself: the window puts it into the content area and keeps it
// until the program ends (a page is built at most once).
//
// refresh() is called right after every showing and every 30 seconds while the page is the current
// one, always on the main thread. An exception escaping refresh() is logged by the window and
// ignored; pages guard their own steps so that one failing source never blanks the rest.
//
// Pages read the business modules afresh at each use through the window's accessors and cope with
// an empty one (a null pointer).

#include <QFrame>

namespace ergovant {

class MainWindow;

class Page : public QFrame {
public:
    Page(QWidget* parent, MainWindow* main_window);

    virtual void refresh() {}

    MainWindow* main_window;
};

}  // namespace ergovant
