#pragma once
// The handling form of the alarm page.
//
// Main thread only.

#include <QDialog>
#include <cstdint>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ergovant {

class Page;

// The form of "处理中" and "已处理": the handler (the login name to start with) and an optional note.
// Application-modal but not blocking; it deletes itself when closed.
class HandleDialog final : public QDialog {
public:
    enum class Action { InHand, Resolve };

    HandleDialog(Page* page, Action action, std::vector<std::int64_t> ids);

    Action action() const { return action_; }
    const std::vector<std::int64_t>& ids() const { return ids_; }
    // "确定": checks both fields (message beside a refused one, text kept), then acts on the alarms.
    void on_confirm();

private:
    // Widgets; tests find them by object name (the member's name in camel case).
    QLineEdit* handler_entry = nullptr;
    QLineEdit* note_entry = nullptr;
    QLabel* handler_error = nullptr;
    QLabel* note_error = nullptr;
    QPushButton* confirm_button = nullptr;
    QPushButton* cancel_button = nullptr;

    Page* page_;
    Action action_;
    std::vector<std::int64_t> ids_;
};

}  // namespace ergovant
