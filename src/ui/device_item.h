#pragma once
// A row of the device table.

#include <QTreeWidgetItem>

namespace ergovant {

// A table row that sorts numeric columns by their numbers rather than by their texts ("10" after
// "9", "1,234.50" after "999.00"), and rows of equal values by ascending device id in either
// direction, so that the order of a sorted table never depends on the previous one.
class DeviceItem final : public QTreeWidgetItem {
public:
    // The value a numeric column sorts by; rows without one (no present power) come first.
    static constexpr int SortRole = Qt::UserRole;

    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& other) const override;

private:
    static int compare(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column);
};

}  // namespace ergovant
