/*
 * Builds the alarm handling form and carries out its confirm. The constructor lays out the handler
 * field, filled in with the login name, the optional note field, a message label beside each, and
 * the confirm and cancel buttons. on_confirm checks both fields, then calls the alarm engine's
 * take_in_hand or resolve_alarms with an OperationJournal on the window's database and clock. It
 * then closes the form, refreshes the page and the window's alarm count, and reports the result
 * through the window's Dialogs.
 */
#include "ui/handle_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "core/alarm_engine.h"
#include "core/operation_journal.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/page.h"
#include "ui/page_widgets.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// Shown when the window has no alarm engine or no database.
constexpr const char* kNoEngine = "告警引擎未初始化";

}  // namespace

HandleDialog::HandleDialog(Page* page, Action action, std::vector<std::int64_t> ids)
    : QDialog(page), page_(page), action_(action), ids_(std::move(ids)) {
    // Closing deletes the dialog, which is why on_confirm copies what it still needs before
    // calling close().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(action == Action::InHand ? QStringLiteral("告警处理中") : QStringLiteral("告警已处理"));
    setObjectName("handleDialog");
    setStyleSheet(QStringLiteral("QDialog#handleDialog { background-color: %1; }").arg(to_qstring(COLOR_BG)));
    resize(560, 220);

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(20, 16, 20, 16);
    form->setSpacing(8);
    // The heading gives the number of ids passed in, for example "将选中的 3 条告警设为“处理中”" for three
    // alarms.
    form->addWidget(text_label(this,
                               (action == Action::InHand ? QStringLiteral("将选中的 %1 条告警设为“处理中”")
                                                         : QStringLiteral("将选中的 %1 条告警标记为“已处理”"))
                                   .arg(ids_.size()),
                               COLOR_TEXT_PRIMARY, 10, true));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->addWidget(text_label(this, QStringLiteral("处理人："), COLOR_TEXT_PRIMARY), 0, 0);
    handler_entry = boxed_entry(this, 20);
    handler_entry->setObjectName(QStringLiteral("handlerEntry"));
    handler_entry->setText(QString::fromStdString(OperationJournal::login_name()));
    grid->addWidget(handler_entry, 0, 1);
    handler_error = text_label(this, QString(), COLOR_ALARM, 9);
    handler_error->setObjectName(QStringLiteral("handlerError"));
    grid->addWidget(handler_error, 0, 2);
    grid->addWidget(text_label(this, QStringLiteral("备注（可选）："), COLOR_TEXT_PRIMARY), 1, 0);
    note_entry = boxed_entry(this, 28);
    note_entry->setObjectName(QStringLiteral("noteEntry"));
    grid->addWidget(note_entry, 1, 1);
    note_error = text_label(this, QString(), COLOR_ALARM, 9);
    note_error->setObjectName(QStringLiteral("noteError"));
    grid->addWidget(note_error, 1, 2);
    // Only the message column stretches, so a long message takes the free width instead of
    // widening the fields.
    grid->setColumnStretch(2, 1);
    form->addLayout(grid);
    form->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    confirm_button = action_button(this, QStringLiteral("确定"), COLOR_NORMAL);
    confirm_button->setObjectName(QStringLiteral("confirmButton"));
    cancel_button = action_button(this, QStringLiteral("取消"), COLOR_TEXT_SECONDARY);
    cancel_button->setObjectName(QStringLiteral("cancelButton"));
    // Without autoDefault, pressing Enter in a field does not trigger either button.
    confirm_button->setAutoDefault(false);
    cancel_button->setAutoDefault(false);
    buttons->addWidget(confirm_button);
    buttons->addWidget(cancel_button);
    form->addLayout(buttons);
    connect(confirm_button, &QPushButton::clicked, this, [this] { on_confirm(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { close(); });
}

void HandleDialog::on_confirm() {
    const std::string handler = trim_text(handler_entry->text());
    const std::string note = trim_text(note_entry->text());
    // Messages from an earlier attempt are cleared so that only the current refusals show.
    handler_error->clear();
    note_error->clear();
    bool accepted = true;
    // The journal reads the handler back up to the note's mark, so the mark's semicolon is refused.
    if (handler.empty()) {
        handler_error->setText(QStringLiteral("处理人不能为空"));
        accepted = false;
    } else if (utf8_code_points(handler).size() > 50) {
        handler_error->setText(QStringLiteral("处理人长度不能超过50个字符"));
        accepted = false;
    } else if (handler.find("；") != std::string::npos) {
        handler_error->setText(QStringLiteral("处理人不能包含“；”"));
        accepted = false;
    }
    // The note is checked on its own, so messages can show beside both fields at once.
    if (utf8_code_points(note).size() > 200) {
        note_error->setText(QStringLiteral("备注长度不能超过200个字符"));
        accepted = false;
    }
    // On refusal the form stays open with the typed text kept.
    if (!accepted) return;

    Dialogs& dialogs = page_->main_window->dialogs();
    const auto engine = page_->main_window->alarm_engine();
    const auto db = page_->main_window->db_manager();
    // The form stays open after this error, so the user can try again or cancel.
    if (!engine || !db) {
        dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoEngine));
        return;
    }
    OperationJournal journal(db, page_->main_window->clock());
    int changed = 0;
    try {
        changed = action_ == Action::InHand ? engine->take_in_hand(ids_, handler, note, journal)
                                            : engine->resolve_alarms(ids_, handler, note, journal);
    } catch (const std::exception& e) {
        print_line(std::string("[AlarmPage] 处理告警失败: ") + e.what());
        changed = 0;
    }
    // These values are copied to locals so that nothing after close() reads the dialog's members.
    Page* page = page_;
    const int asked = static_cast<int>(ids_.size());
    const Action action = action_;
    close();
    // The page is refreshed before any box is shown, so the table already has the new states
    // behind the message.
    page->refresh();
    page->main_window->show_alarm_count();
    if (changed == 0) {
        // The page is the parent because the form has already been closed.
        dialogs.show_warning(page, QStringLiteral("处理失败"),
                             action == Action::InHand
                                 ? QStringLiteral("没有告警被设为处理中（已处理的告警不再改变）")
                                 : QStringLiteral("没有告警被标记为已处理"));
        return;
    }
    QString text = action == Action::InHand ? QStringLiteral("已将 %1 条告警设为“处理中”，处理人：%2")
                                                  .arg(changed)
                                                  .arg(QString::fromStdString(handler))
                                            : QStringLiteral("已处理 %1 条告警，处理人：%2")
                                                  .arg(changed)
                                                  .arg(QString::fromStdString(handler));
    // For example, with 5 alarms asked and 3 changed the text ends with "另有 2 条未变更".
    if (changed < asked) text += QStringLiteral("\n另有 %1 条未变更").arg(asked - changed);
    dialogs.show_info(page, QStringLiteral("处理完成"), text);
}

}  // namespace ergovant
