/*
 * Gives device table rows their sort order. operator< asks compare for the tree's current sort
 * column, where a SortRole number beats text. Ties fall back to the id column, so equal rows
 * always list by ascending id.
 */
#include "ui/device_item.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVariant>

namespace ergovant {

bool DeviceItem::operator<(const QTreeWidgetItem& other) const {
    const QTreeWidget* tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    const int order = compare(*this, other, column);
    if (order != 0) return order < 0;
    const bool descending = tree && tree->header()->sortIndicatorOrder() == Qt::DescendingOrder;
    const int by_id = compare(*this, other, 0);
    // In a descending sort QTreeWidget uses this operator with its sides swapped, so the id result
    // is inverted here to keep ties in ascending id order either way.
    return descending ? by_id > 0 : by_id < 0;
}

int DeviceItem::compare(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column) {
    const QVariant x = a.data(column, SortRole);
    const QVariant y = b.data(column, SortRole);
    if (x.isValid() || y.isValid()) {
        if (!x.isValid()) return -1;
        if (!y.isValid()) return 1;
        const double u = x.toDouble();
        const double v = y.toDouble();
        return u < v ? -1 : (v < u ? 1 : 0);
    }
    return a.text(column).compare(b.text(column));
}

}  // namespace ergovant
