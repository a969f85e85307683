/*
 * Implements the two kinds of Dialogs. QtDialogs builds each modal QMessageBox or QFileDialog on
 * the stack, sets Chinese texts on its buttons and labels, runs it with exec() and turns the
 * button pressed into the return value. ScriptedDialogs shows nothing: it appends each call to
 * requests and answers from the front of its queues. Both save-file paths go through
 * with_default_suffix, so a scripted answer gets the same suffix a real one would.
 */
#include "ui/dialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace ergovant {

namespace {

// Qt's own button texts are English unless a translation is installed; every box of the program
// speaks Chinese, so the boxes are built here with their button texts set.
int run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
            bool question) {
    // A question gets Yes and No, anything else a single Ok; this flag also decides which buttons
    // get Chinese texts below.
    QMessageBox box(icon, title, text, question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    parent);
    if (question) {
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否"));
        // No is the default so that pressing Enter does not confirm an action by accident.
        box.setDefaultButton(QMessageBox::No);
    } else {
        box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    }
    // Some desktop styles put a stock picture on each button; the text says enough.
    for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
    // exec() blocks in its own event loop and returns the standard button that closed the box;
    // callers compare it with Yes, so every other way out counts as no.
    return box.exec();
}

}  // namespace

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Information, title, text, false);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Warning, title, text, false);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Critical, title, text, false);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return run_box(parent, QMessageBox::Question, title, text, true) == QMessageBox::Yes;
}

// Same Yes/No box with No as default, only with the warning icon.
bool QtDialogs::ask_yes_no_warning(QWidget* parent, const QString& title, const QString& text) {
    return run_box(parent, QMessageBox::Warning, title, text, true) == QMessageBox::Yes;
}

namespace {

// Examples: "report" with ".csv" or "csv" gives "report.csv"; "report.txt" stays as it is. An
// empty path stays empty, so a cancel is never turned into a file name.
QString with_default_suffix(QString path, const QString& default_suffix) {
    if (!path.isEmpty() && !default_suffix.isEmpty() && QFileInfo(path).suffix().isEmpty()) {
        path += default_suffix.startsWith('.') ? default_suffix : "." + default_suffix;
    }
    return path;
}

}  // namespace

QString QtDialogs::get_save_file_name(QWidget* parent, const QString& title, const QString& initial_name,
                                      const QString& default_suffix, const QStringList& filters) {
    // Qt's own dialog (not the desktop's), so that its texts can be given in Chinese.
    QFileDialog dialog(parent, title, initial_name, filters.join(";;"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Puts the proposed name into the name field, not only the starting location.
    dialog.selectFile(initial_name);
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("位置："));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名："));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("文件类型："));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("保存"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    // Cancelling, or accepting with nothing selected, gives an empty string, which callers read as
    // a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return with_default_suffix(dialog.selectedFiles().constFirst(), default_suffix);
}

QString QtDialogs::get_open_file_name(QWidget* parent, const QString& title, const QString& folder,
                                      const QStringList& filters) {
    QFileDialog dialog(parent, title, folder, filters.join(";;"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile lets only a file that already exists be accepted, so no suffix is added here.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("位置："));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名："));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("文件类型："));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("打开"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

void ScriptedDialogs::show_info(QWidget*, const QString& title, const QString& text) {
    requests.push_back({Kind::Info, title, text});
}

void ScriptedDialogs::show_warning(QWidget*, const QString& title, const QString& text) {
    requests.push_back({Kind::Warning, title, text});
}

void ScriptedDialogs::show_error(QWidget*, const QString& title, const QString& text) {
    requests.push_back({Kind::Error, title, text});
}

// ScriptedDialogs does not override ask_yes_no_warning, so warning questions also come here
// through the base class, are recorded as Question and use the same answer queue.
bool ScriptedDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text) {
    requests.push_back({Kind::Question, title, text});
    // With the queue used up, every further question gets default_answer, so a test only has to
    // script the answers that differ from it.
    if (yes_no_answers.empty()) return default_answer;
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
}

QString ScriptedDialogs::get_save_file_name(QWidget*, const QString& title, const QString& initial_name,
                                            const QString& default_suffix, const QStringList&) {
    requests.push_back({Kind::SaveFile, title, initial_name});
    if (save_file_answers.empty()) return {};
    QString answer = save_file_answers.front();
    save_file_answers.pop_front();
    // An empty scripted answer stays empty and cancels; "out" with ".csv" returns "out.csv".
    return with_default_suffix(answer, default_suffix);
}

QString ScriptedDialogs::get_open_file_name(QWidget*, const QString& title, const QString& folder,
                                            const QStringList&) {
    // The folder is recorded in the request's text field so a test can check where the dialog
    // would have started.
    requests.push_back({Kind::OpenFile, title, folder});
    if (open_file_answers.empty()) return {};
    QString answer = open_file_answers.front();
    open_file_answers.pop_front();
    return answer;
}

std::size_t ScriptedDialogs::count(Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [kind](const Request& r) { return r.kind == kind; }));
}

}  // namespace ergovant
